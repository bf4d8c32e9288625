// What changes a folder: virtual files switched on and off with the suffix plug-in, the
// selective-sync list edits, encrypted folders kept out of the local copy, names the user
// accepted, and the wipe of its local state before removal.
#include "folderregistryfixture.h"
#include "folderscenario.h"
#include "localfiles.h"
#include "logcapture.h"
#include "rawjournal.h"

#include "folderman.h"
#include "syncjournalfilerecord.h"
#include "vfs.h"

#include <QDir>
#include <QTest>

using namespace HVC;
using namespace TestSupport;

namespace {

// Taken by value, so the caller's list keeps its order. Sorting lets the tests compare lists
// without depending on the order the journal returns. Duplicates survive: two "a/" entries still
// differ from one.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// Only the path and the encryption state vary; the other fields are fixed values. The file id is
// derived from the path, so "E" and "E/S" get the distinct ids "id-E" and "id-E/S".
SyncJournalFileRecord directoryRecord(const QByteArray &path, bool encrypted)
{
    SyncJournalFileRecord record;
    record._path = path;
    record._type = ItemTypeDirectory;
    record._e2eEncryptionStatus = encrypted ? EncryptionStatusEnums::JournalDbEncryptionStatus::Encrypted
                                            : EncryptionStatusEnums::JournalDbEncryptionStatus::NotEncrypted;
    record._etag = "etag";
    record._fileId = "id-" + path;
    record._remotePerm = RemotePermissions::fromDbValue("RDNVCK");
    record._modtime = 1700000000;
    return record;
}

} // namespace

// Each test builds its own FolderScenario and folder, while the registry fixture is shared by the
// whole run and reset in between. Qt Test runs a slot once per row of the matching _data slot and
// reads the row with QFETCH.
class TestFolderChanges : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderRegistryFixture> _registry;

    // A failed read comes back as "<unreadable>", so it can't pass for an empty list in a test
    // that expects no entries.
    QStringList list(Folder *folder, SyncJournalDb::SelectiveSyncListType type)
    {
        bool ok = false;
        const auto entries = folder->journalDb().getSelectiveSyncList(type, &ok);
        return ok ? sorted(entries) : QStringList{"<unreadable>"};
    }

    // Finds the settings group that holds the folder by probing for its localPath key, as in
    // "Accounts/<id>/Folders/<alias>/localPath". The first match wins, so an entry left behind in
    // "Folders" after switching virtual files on would be returned and fail the check for
    // "FoldersWithPlaceholders". An empty string means no group has it.
    QString savedGroup(FolderScenario &scenario, Folder *folder)
    {
        auto settings = _registry->config().userSettings();
        const QString account = QStringLiteral("Accounts/") + scenario.accountState()->account()->id();
        for (const auto *group : {"Folders", "Multifolders", "FoldersWithPlaceholders"}) {
            if (settings->contains(QStringLiteral("%1/%2/%3/localPath").arg(account, group, folder->alias())))
                return QString::fromLatin1(group);
        }
        return {};
    }

private slots:
    void initTestCase()
    {
        _registry = std::make_unique<FolderRegistryFixture>();
        // A failure here makes Qt Test skip all the test functions, so they can rely on a usable
        // registry.
        QVERIFY(_registry->isValid());
    }

    void cleanupTestCase() { _registry.reset(); }

    // Qt Test calls this after each test function and each data row, failed ones included. The
    // scenario, a local of the test, has already been destroyed by then.
    void cleanup() { _registry->reset(); }

    // On: the suffix mode, saved among the folders with placeholders, new server files arrive as
    // placeholders. Off: the placeholders go, the folder is saved back, and the next run brings
    // the files whole. Switching to the mode the folder has changes nothing.
    void virtualFilesOnAndOff()
    {
        if (bestAvailableVfsMode() != Vfs::WithSuffix)
            QSKIP("the suffix plug-in is not available");
        FolderScenario scenario;
        QVERIFY(scenario.isValid() && scenario.waitConnected());
        auto *folder = _registry->folderMan().addFolder(scenario.accountState(), scenario.definition("Sync"));
        QVERIFY(folder);
        // Synced while virtual files are off, so it is a complete local file. It must keep its
        // content through both switches below.
        scenario.tree().putFile("whole.txt", "whole");
        QVERIFY(FolderScenario::sync(folder));
        QCOMPARE(savedGroup(scenario, folder), QStringLiteral("Folders"));

        // The folder is already off, so this is the switch that must change nothing.
        folder->setVirtualFilesEnabled(false);
        QCOMPARE(folder->definition().virtualFilesMode, Vfs::Off);

        // As the settings window does: the switch, then the root pin state.
        folder->setVirtualFilesEnabled(true);
        folder->setRootPinState(PinState::Unspecified);
        QCOMPARE(folder->definition().virtualFilesMode, Vfs::WithSuffix);
        QVERIFY(folder->virtualFilesEnabled());
        QVERIFY(!folder->supportsSelectiveSync());
        QCOMPARE(savedGroup(scenario, folder), QStringLiteral("FoldersWithPlaceholders"));
        // Switching on doesn't turn a file that is already local into a placeholder.
        QCOMPARE(readFile(folder->path() + "whole.txt"), QByteArray("whole"));

        // The pending flag alone makes virtualFilesEnabled() false, though the definition still
        // says WithSuffix. Selective sync stays unsupported meanwhile, so code can't conclude from
        // one being false that the other is true. The flag is cleared before the sync below.
        folder->setVfsOnOffSwitchPending(true);
        QVERIFY(!folder->virtualFilesEnabled());
        QVERIFY(!folder->supportsSelectiveSync());
        folder->setVfsOnOffSwitchPending(false);

        // Asked of the plug-in rather than written out here, so the test follows whatever suffix
        // it uses.
        const QString suffix = folder->vfs().fileSuffix();
        scenario.tree().putFile("remote.txt", "remote");
        QVERIFY(FolderScenario::sync(folder));
        QVERIFY2(QFileInfo::exists(folder->path() + "remote.txt" + suffix),
            qPrintable(QDir(folder->path()).entryList(QDir::Files).join(", ") + " suffix " + suffix));
        // The placeholder must be the only local trace of the file; one under the plain name would
        // mean the content had been downloaded.
        QVERIFY(!QFileInfo::exists(folder->path() + "remote.txt"));

        folder->setVirtualFilesEnabled(false);
        folder->setRootPinState(PinState::AlwaysLocal);
        QCOMPARE(folder->definition().virtualFilesMode, Vfs::Off);
        QVERIFY(folder->supportsSelectiveSync());
        QCOMPARE(savedGroup(scenario, folder), QStringLiteral("Folders"));
        // The placeholder goes with the switch itself, before any sync has run. The sync below
        // then fetches the real content.
        QVERIFY(!QFileInfo::exists(folder->path() + "remote.txt" + suffix));
        QCOMPARE(readFile(folder->path() + "whole.txt"), QByteArray("whole"));
        QVERIFY(FolderScenario::sync(folder));
        QCOMPARE(readFile(folder->path() + "remote.txt"), QByteArray("remote"));
        // The server's copy must outlast the switching: nothing done locally may reach it as a
        // deletion.
        QVERIFY(scenario.tree().find("whole.txt"));
    }

    void listEdits_data()
    {
        // An operation is one or more "verb path" steps separated by semicolons. The other columns
        // hold the lists expected afterwards, except that rows starting with "black" leave out the
        // initial "/b/", which listEdits() adds.
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QStringList>("black");
        QTest::addColumn<QStringList>("white");
        QTest::addColumn<QStringList>("undecided");

        QTest::newRow("black-list a, white list held a/")
            << "black a" << QStringList{"a/"} << QStringList{} << QStringList{"u/"};
        // The second call adds a second "a/" instead of being dropped, so with the initial entry
        // the list becomes "/b/", "a/", "a/".
        QTest::newRow("black-list a twice")
            << "black a;black a" << QStringList{"a/", "a/"} << QStringList{} << QStringList{"u/"};
        QTest::newRow("white-list an undecided one")
            << "white u" << QStringList{"/b/"} << QStringList{"a/", "u/"} << QStringList{};
        // The stored "/b/" becomes "b/": only the leading slash goes, and the other two lists stay
        // as they were.
        QTest::newRow("migrate /b") << "migrate /b" << QStringList{"b/"} << QStringList{"a/"}
                                    << QStringList{"u/"};
        // Without the leading slash the call does nothing, so "/b/" keeps its old form.
        QTest::newRow("migrate without a leading slash")
            << "migrate b" << QStringList{"/b/"} << QStringList{"a/"} << QStringList{"u/"};
    }

    // Lists start as black "/b/", white "a/", undecided "u/".
    void listEdits()
    {
        QFETCH(QString, operation);
        QFETCH(QStringList, black);
        QFETCH(QStringList, white);
        QFETCH(QStringList, undecided);

        FolderScenario scenario;
        QVERIFY(scenario.isValid());
        auto *folder = scenario.addFolder(scenario.definition(QStringLiteral("Sync")));
        QVERIFY(folder);
        auto &journal = folder->journalDb();
        journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {"/b/"});
        journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, {"a/"});
        journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, {"u/"});

        for (const auto &step : operation.split(';')) {
            const auto verb = step.section(' ', 0, 0);
            // Everything after the first space is the path, so a path with spaces of its own would
            // stay whole.
            const auto path = step.section(' ', 1);
            if (verb == QLatin1String("black"))
                folder->blacklistPath(path);
            else if (verb == QLatin1String("white"))
                folder->whitelistPath(path);
            else
                folder->migrateBlackListPath(path);
        }
        // Black-listing only adds, so "/b/" is still expected beside the row's entries. The other
        // rows give the full list, since migrating may rewrite "/b/" itself.
        QCOMPARE(list(folder, SyncJournalDb::SelectiveSyncBlackList),
            sorted(operation.startsWith("black") ? black + QStringList{"/b/"} : black));
        QCOMPARE(list(folder, SyncJournalDb::SelectiveSyncWhiteList), sorted(white));
        QCOMPARE(list(folder, SyncJournalDb::SelectiveSyncUndecidedList), sorted(undecided));
    }

    void encryptedFolders_data()
    {
        QTest::addColumn<QStringList>("blackBefore");
        QTest::addColumn<QStringList>("blackAfter");
        QTest::addColumn<QStringList>("e2eeList");
        QTest::addColumn<QStringList>("undecidedAfter");
        QTest::addColumn<bool>("scheduled");

        // "E/S/" is not expected anywhere because "E/" already covers it. The test adds "P/Q/" to
        // both lists for this row, so the black list ends as "E/", "P/Q/" and "mine/". The
        // undecided list is emptied and a sync is scheduled.
        QTest::newRow("top-most encrypted folder only") << QStringList{"mine/"} << QStringList{"E/", "mine/"}
                                                        << QStringList{"E/"} << QStringList{} << true;
        // With nothing new to exclude, the call leaves all the lists alone, "u/" included, and
        // schedules no sync.
        QTest::newRow("already black-listed")
            << QStringList{"E/"} << QStringList{"E/"} << QStringList{} << QStringList{"u/"} << false;
    }

    // E holds the encrypted S; the plain P holds the encrypted Q. The user's own entries stay.
    void encryptedFolders()
    {
        QFETCH(QStringList, blackBefore);
        QFETCH(QStringList, blackAfter);
        QFETCH(QStringList, e2eeList);
        QFETCH(QStringList, undecidedAfter);
        QFETCH(bool, scheduled);

        FolderScenario scenario;
        QVERIFY(scenario.isValid());
        auto *folder = scenario.addFolder(scenario.definition(QStringLiteral("Sync")));
        QVERIFY(folder);
        auto &journal = folder->journalDb();
        QVERIFY(journal.setFileRecord(directoryRecord("E", true)));
        QVERIFY(journal.setFileRecord(directoryRecord("E/S", true)));
        QVERIFY(journal.setFileRecord(directoryRecord("P", false)));
        // P/Q exists only where E is not yet black-listed; otherwise it would be a new folder to
        // exclude and the row could not show the case without changes. P is plain, so Q is itself
        // a top-most encrypted folder. The appends change this run's fetched copies, not the data
        // table.
        if (!blackBefore.contains("E/")) {
            QVERIFY(journal.setFileRecord(directoryRecord("P/Q", true)));
            blackAfter.append("P/Q/");
            e2eeList.append("P/Q/");
        }
        journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, blackBefore);
        journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, {"u/"});

        // Created after the setup, so that messages from adding the folder don't count as
        // scheduling by the call under test.
        LogCapture log;
        folder->removeLocalE2eFiles();
        QCOMPARE(list(folder, SyncJournalDb::SelectiveSyncBlackList), sorted(blackAfter));
        QCOMPARE(list(folder, SyncJournalDb::SelectiveSyncE2eeBlackList), sorted(e2eeList));
        QCOMPARE(list(folder, SyncJournalDb::SelectiveSyncUndecidedList), undecidedAfter);
        // Scheduling is observed only through this log text, so rewording the message in the
        // folder code breaks the test.
        QCOMPARE(log.contains(QStringLiteral("Schedule folder")), scheduled);
    }

    // A black list that cannot be read is never replaced by the encrypted folders alone.
    void encryptedFoldersUnreadableList()
    {
        FolderScenario scenario;
        QVERIFY(scenario.isValid());
        auto *folder = scenario.addFolder(scenario.definition(QStringLiteral("Sync")));
        QVERIFY(folder);
        QVERIFY(folder->journalDb().setFileRecord(directoryRecord("E", true)));
        folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {"mine/"});
        const QString journalPath = folder->journalDb().databaseFilePath();
        // The journal's own connection is closed before the tables are swapped behind its back; it
        // opens again on the next access. The inner scope ends the raw connection before that.
        folder->journalDb().close();
        {
            // The lists' table replaced by one without their columns: every read fails.
            RawJournal raw(journalPath);
            QVERIFY(raw.exec("ALTER TABLE selectivesync RENAME TO kept_selectivesync"));
            QVERIFY(raw.exec("CREATE TABLE selectivesync (unused INTEGER)"));
        }
        // Starts as true, so a false afterwards can only come from the failed read. This proves
        // the table swap works before the real call is made.
        bool ok = true;
        folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
        QVERIFY(!ok);

        LogCapture log;
        folder->removeLocalE2eFiles();
        folder->journalDb().close();
        {
            RawJournal raw(journalPath);
            // The broken table has to go first, because the rename needs its name.
            QVERIFY(raw.exec("DROP TABLE selectivesync"));
            QVERIFY(raw.exec("ALTER TABLE kept_selectivesync RENAME TO selectivesync"));
        }
        // "E/" must not have been added, though E is recorded as encrypted: writing it after the
        // failed read would have lost "mine/".
        QCOMPARE(list(folder, SyncJournalDb::SelectiveSyncBlackList), QStringList{"mine/"});
        QCOMPARE(list(folder, SyncJournalDb::SelectiveSyncE2eeBlackList), QStringList{});
        QVERIFY(!log.contains(QStringLiteral("Schedule folder")));
    }

    void caseClashName_data()
    {
        QTest::addColumn<QString>("name");
        // The names are relative to the folder but the victim is relative to the scenario's root,
        // one level up, hence the "Sync/" in front.
        QTest::addColumn<QString>("victim"); // the file that must be gone ("" none), below the root
        QTest::newRow("a conflict file inside") << "dir/File (case clash).txt"
                                                << "Sync/dir/File (case clash).txt";
        QTest::newRow("up and out of the folder") << "../outside.txt"
                                                  << "";
        // As text this path lies inside the folder. Only resolving the link shows that it leads to
        // outside.txt in the root, so comparing path prefixes would not be enough.
        QTest::newRow("through a link out of the folder") << "link/outside.txt"
                                                          << "";
        QTest::newRow("an absolute path") << "/outside.txt"
                                          << "";
    }

    // Only a file of the folder is ever deleted for an accepted case clash.
    void caseClashName()
    {
        QFETCH(QString, name);
        QFETCH(QString, victim);

        FolderScenario scenario;
        QVERIFY(scenario.isValid());
        auto *folder = scenario.addFolder(scenario.definition(QStringLiteral("Sync")));
        QVERIFY(folder);
        const QString root = scenario.localRoot();
        QVERIFY(writeFile(root + "outside.txt", "not ours"));
        QVERIFY(makeDir(folder->path() + "dir"));
        QVERIFY(writeFile(folder->path() + "dir/File (case clash).txt", "clash"));
        QVERIFY(makeSymlink(root, folder->path() + "link"));

        folder->acceptCaseClashConflictFileName(name);
        // Checked for every row, the accepted one too.
        QCOMPARE(readFile(root + "outside.txt"), QByteArray("not ours"));
        // A refused name must also leave the real conflict file in place, so a refusal can't fall
        // back to deleting something else.
        if (!victim.isEmpty())
            QVERIFY(!QFileInfo::exists(root + victim));
        else
            QVERIFY(QFileInfo::exists(folder->path() + "dir/File (case clash).txt"));
    }

    // The journal and its side files go, the folder's files stay; a folder whose directory is gone
    // deletes nothing.
    void wipeForRemoval()
    {
        FolderScenario scenario;
        QVERIFY(scenario.isValid());
        auto *folder = scenario.addFolder(scenario.definition(QStringLiteral("Sync")));
        QVERIFY(folder);
        QVERIFY(writeFile(folder->path() + "kept.txt", "kept"));
        folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {"x/"});
        const QString journal = folder->journalDb().databaseFilePath();
        QVERIFY(QFileInfo::exists(journal));
        // Written by hand so that a side file certainly exists and its removal can be seen.
        QVERIFY(writeFile(journal + ".ctmp", "t"));

        folder->wipeForRemoval();
        QVERIFY(!QFileInfo::exists(journal));
        QVERIFY(!QFileInfo::exists(journal + ".ctmp"));
        QVERIFY(!QFileInfo::exists(journal + "-wal"));
        QCOMPARE(readFile(folder->path() + "kept.txt"), QByteArray("kept"));
        _registry->folderMan().removeFolder(folder);

        auto *gone = scenario.addFolder(scenario.definition(QStringLiteral("Gone")));
        QVERIFY(gone);
        // The directory disappears while the Folder object lives on, the state the wipe has to
        // recognise.
        QVERIFY(QDir(gone->path()).removeRecursively());
        LogCapture log;
        gone->wipeForRemoval();
        // No file is left to look at, so the log message is the evidence that the wipe stopped
        // early.
        QVERIFY(log.contains(QStringLiteral("db files are not going to be deleted")));
    }
};

// The class with Q_OBJECT is declared in this .cpp, so its moc output must be included below or
// the program won't link.
QTEST_MAIN(TestFolderChanges)
#include "testfolderchanges.moc"
