// A sync folder's reactions to changes on disk, with virtual files by suffix against the test
// server: which reported changes count (the own-write table by pin state and record type, the
// released lock, excluded and foreign paths), one scheduling request per burst, and the implicit
// hydration of a placeholder the user opens.
#include "folderregistryfixture.h"
#include "folderscenario.h"
#include "localfiles.h"
#include "logcapture.h"

#include "fileserver.h"
#include "filesystem.h"
#include "folderman.h"
#include "folderwatcher.h"
#include "syncengine.h"
#include "vfs.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace HVC;
using namespace TestSupport;

namespace {

constexpr int runTimeoutMs = 60000;

SyncJournalFileRecord recordOf(Folder *folder, const QString &relativePath)
{
    SyncJournalFileRecord record;
    folder->journalDb().getFileRecord(relativePath.toUtf8(), &record);
    return record;
}

QString scheduleLine(const Folder *folder)
{
    return QStringLiteral("Schedule folder  \"%1\"  to sync!").arg(folder->alias());
}

} // namespace

class TestFolderLocalChanges : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderRegistryFixture> _registry;

    // A folder with virtual files by suffix, its root kept local, synced once with the server's
    // "f.txt" brought down. The queue is held back afterwards: only the folder's own decisions
    // are looked at.
    Folder *syncedFolder(FolderScenario &scenario, const QString &name)
    {
        if (!scenario.isValid() || !scenario.waitConnected())
            return nullptr;
        auto definition = scenario.definition(name);
        definition.virtualFilesMode = Vfs::WithSuffix;
        auto *folder = scenario.addFolder(definition);
        if (!folder)
            return nullptr;
        folder->setRootPinState(PinState::AlwaysLocal);
        scenario.tree().putFile("f.txt", "content");
        if (!FolderScenario::sync(folder, runTimeoutMs)
            || recordOf(folder, QStringLiteral("f.txt"))._type != ItemTypeFile)
            return nullptr;
        // Every ETag reply turns the switch on again; the last one came with the run above.
        _registry->folderMan().setSyncEnabled(false);
        return folder;
    }

private slots:
    void initTestCase()
    {
        _registry = std::make_unique<FolderRegistryFixture>();
        QVERIFY(_registry->isValid());
        if (!isVfsPluginAvailable(Vfs::WithSuffix))
            QSKIP("the suffix plug-in of this build cannot be loaded");
    }

    void cleanupTestCase() { _registry.reset(); }

    void cleanup()
    {
        _registry->reset();
        _registry->folderMan().setSyncEnabled(true);
    }

    void changeCounts_data()
    {
        QTest::addColumn<int>("pin");
        QTest::addColumn<int>("recordType");
        QTest::addColumn<bool>("touched");
        QTest::addColumn<bool>("unlocked");
        QTest::addColumn<bool>("counts");

        const int file = ItemTypeFile;
        const int placeholder = ItemTypeVirtualFile;
        // The run's own downloads come back unchanged: only a pin state that still asks for
        // work keeps them.
        QTest::newRow("own write, unspecified pin")
            << int(PinState::Unspecified) << file << false << false << true;
        QTest::newRow("own write, kept local")
            << int(PinState::AlwaysLocal) << file << false << false << false;
        QTest::newRow("placeholder kept local must come down")
            << int(PinState::AlwaysLocal) << placeholder << false << false << true;
        QTest::newRow("file marked online-only must be freed")
            << int(PinState::OnlineOnly) << file << false << false << true;
        QTest::newRow("placeholder online-only")
            << int(PinState::OnlineOnly) << placeholder << false << false << false;
        QTest::newRow("no longer excluded, unchanged")
            << int(PinState::Excluded) << file << false << false << false;
        QTest::newRow("edited file, kept local")
            << int(PinState::AlwaysLocal) << file << true << false << true;
        QTest::newRow("released lock, unchanged")
            << int(PinState::AlwaysLocal) << file << false << true << true;
    }

    // Whether a reported change of "f.txt" counts: it is announced and recorded for the next
    // partial discovery; a dropped one is recorded all the same.
    void changeCounts()
    {
        QFETCH(int, pin);
        QFETCH(int, recordType);
        QFETCH(bool, touched);
        QFETCH(bool, unlocked);
        QFETCH(bool, counts);

        FolderScenario scenario;
        auto *folder = syncedFolder(scenario, QStringLiteral("Changes"));
        QVERIFY(folder);
        const QString path = folder->path() + QStringLiteral("f.txt");
        auto record = recordOf(folder, QStringLiteral("f.txt"));
        record._type = ItemType(recordType);
        QVERIFY(folder->journalDb().setFileRecord(record));
        QVERIFY(folder->vfs().setPinState(QStringLiteral("f.txt"), PinState(pin)));
        if (touched)
            QVERIFY(writeFile(path, "longer content"));

        // No event loop runs between the call and the check: the watcher's own report of the
        // write above cannot mix in.
        QSignalSpy announced(folder, &Folder::watchedFileChangedExternally);
        folder->slotWatchedPathChanged(
            path, unlocked ? Folder::ChangeReason::UnLock : Folder::ChangeReason::Other);
        QCOMPARE(announced.count(), counts ? 1 : 0);
        if (counts)
            QCOMPARE(announced.first().first().toString(), path);
        // An excluded pin on a path that is no longer excluded goes back to inheriting.
        if (PinState(pin) == PinState::Excluded) {
            const auto now = folder->vfs().pinState(QStringLiteral("f.txt"));
            QVERIFY(now && *now != PinState::Excluded);
        }
    }

    void pathsLeftAlone_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("insideFolder");
        QTest::newRow("excluded backup file") << "notes.txt~" << true;
        QTest::newRow("office lock file") << "~$report.docx" << true;
        QTest::newRow("beside the folder") << "other.txt" << false;
    }

    // Excluded paths get the excluded pin and nothing else; paths outside the folder nothing.
    void pathsLeftAlone()
    {
        QFETCH(QString, name);
        QFETCH(bool, insideFolder);
        FolderScenario scenario;
        auto *folder = syncedFolder(scenario, QStringLiteral("Changes"));
        QVERIFY(folder);
        const QString path = (insideFolder ? folder->path() : scenario.localRoot()) + name;
        QVERIFY(writeFile(path, "x"));

        LogCapture log;
        QSignalSpy announced(folder, &Folder::watchedFileChangedExternally);
        folder->slotWatchedPathChanged(path, Folder::ChangeReason::Other);
        QCOMPARE(announced.count(), 0);
        if (insideFolder) {
            const auto pin = folder->vfs().pinState(name);
            QVERIFY(pin);
            QCOMPARE(*pin, PinState::Excluded);
        }
        // Well past the schedule timer's 2 s: nothing asked for a run.
        QTest::qWait(3000);
        QCOMPARE(log.count(scheduleLine(folder)), 0);
    }

    // A burst of changes makes one scheduling request, 2 s after its last change.
    void burstSchedulesOnce()
    {
        FolderScenario scenario;
        auto *folder = syncedFolder(scenario, QStringLiteral("Changes"));
        QVERIFY(folder);
        LogCapture log;
        for (int i = 0; i < 20; ++i) {
            const QString path = folder->path() + QStringLiteral("new%1.txt").arg(i);
            QVERIFY(writeFile(path, "n"));
            folder->slotWatchedPathChanged(path, Folder::ChangeReason::Other);
            QTest::qWait(50);
        }
        QTRY_COMPARE_WITH_TIMEOUT(log.count(scheduleLine(folder)), 1, 30000);
        QCOMPARE(_registry->folderMan().scheduleQueue(), QList<Folder *>{folder});
        QTest::qWait(3000);
        QCOMPARE(log.count(scheduleLine(folder)), 1);
    }

    // A second save within a second starts no run of its own, yet the next run reads it: a run
    // that began between the saves has taken the first one only.
    void secondSaveWithinASecondReachesTheNextRun()
    {
        FolderScenario scenario;
        QVERIFY(scenario.isValid() && scenario.waitConnected());
        // The journal elsewhere: its writes would put batches of their own between the saves.
        QTemporaryDir journalDir;
        auto definition = scenario.definition(QStringLiteral("Saves"));
        definition.journalPath = journalDir.filePath(QStringLiteral("journal.db"));
        scenario.tree().putFile("f.txt", "content");
        auto *folder = scenario.addFolder(definition);
        QVERIFY(folder && FolderScenario::sync(folder, runTimeoutMs));
        _registry->folderMan().setSyncEnabled(false);
        auto *watcher = folder->folderWatcher();
        QVERIFY(watcher);
        // The clock stands still: every save falls within the first one's second.
        watcher->setClock([] { return qint64(5000); });
        const QString path = folder->path() + QStringLiteral("f.txt");
        // Saves from a while ago: uploads refuse files written within the last seconds.
        const auto save = [&path](const QByteArray &content, qint64 secondsAgo) {
            return writeFile(path, content)
                && FileSystem::setModTime(path, QDateTime::currentSecsSinceEpoch() - secondsAgo);
        };

        QVERIFY(save("first save", 20));
        watcher->changeDetected(path);
        QVERIFY(FolderScenario::sync(folder, runTimeoutMs));
        QCOMPARE(scenario.tree().contentOf("f.txt"), QByteArray("first save"));

        // Its watcher report repeats the first one's batch: it starts nothing, and the next run
        // takes the save along. That run may ask for a follow-up (an upload put off on a busy
        // machine): the follow-ups it asks for belong to it, and are waited for, never a time.
        QVERIFY(save("the second save", 10));
        watcher->changeDetected(path);
        QVERIFY(FolderScenario::sync(folder, runTimeoutMs));
        for (int followUps = 0;
             followUps < 3 && folder->syncEngine().isAnotherSyncNeeded() == SyncEngine::ImmediateFollowUp;
             ++followUps)
            QVERIFY(FolderScenario::sync(folder, runTimeoutMs));
        QCOMPARE(scenario.tree().contentOf("f.txt"), QByteArray("the second save"));
    }

    // The folder made again at its path after a run is the one the next run syncs, without a
    // restart, and from then on its changes are seen: a file written into it is reported.
    void folderMadeAgainIsWatched()
    {
        FolderScenario scenario;
        QVERIFY(scenario.isValid() && scenario.waitConnected());
        scenario.tree().putFile("f.txt", "content");
        auto *folder = scenario.addFolder(scenario.definition(QStringLiteral("Again")));
        QVERIFY(folder && FolderScenario::sync(folder, runTimeoutMs));
        _registry->folderMan().setSyncEnabled(false);
        const QString root = QDir::cleanPath(folder->path());
        QVERIFY(QDir(root).removeRecursively() && QDir().mkdir(root));

        QVERIFY(FolderScenario::sync(folder, runTimeoutMs));
        QCOMPARE(folder->syncResult().status(), SyncResult::Success);
        QCOMPARE(readFile(folder->path() + QStringLiteral("f.txt")), QByteArray("content"));
        QCOMPARE(scenario.tree().contentOf("f.txt"), QByteArray("content"));
        auto *watcher = folder->folderWatcher();
        QVERIFY(watcher);
        QSignalSpy changed(watcher, &FolderWatcher::pathChanged);
        const QString added = folder->path() + QStringLiteral("added.txt");
        QVERIFY(writeFile(added, "added"));
        QTRY_VERIFY_WITH_TIMEOUT(
            std::any_of(changed.cbegin(), changed.cend(),
                [&added](const QList<QVariant> &arguments) { return arguments.first().toString() == added; }),
            10000);
    }

    // Opening a placeholder marks it for download and queues its folder; the run brings the
    // content down. A path the journal does not know is left alone.
    void implicitHydration()
    {
        FolderScenario scenario;
        QVERIFY(scenario.isValid() && scenario.waitConnected());
        auto definition = scenario.definition(QStringLiteral("Hydrate"));
        definition.virtualFilesMode = Vfs::WithSuffix;
        auto *folder = scenario.addFolder(definition);
        QVERIFY(folder);
        folder->setRootPinState(PinState::OnlineOnly);
        scenario.tree().putFile("v.txt", "remote content");
        QVERIFY(FolderScenario::sync(folder, runTimeoutMs));
        _registry->folderMan().setSyncEnabled(false);
        const QString placeholder = QStringLiteral("v.txt") + folder->vfs().fileSuffix();
        QVERIFY(entryExists(folder->path() + placeholder));
        QCOMPARE(recordOf(folder, placeholder)._type, ItemTypeVirtualFile);

        LogCapture log;
        folder->implicitlyHydrateFile(QStringLiteral("unknown.txt"));
        QVERIFY(log.contains(QStringLiteral("Did not find file in db")));
        QCOMPARE(log.count(scheduleLine(folder)), 0);

        folder->implicitlyHydrateFile(placeholder);
        QCOMPARE(recordOf(folder, placeholder)._type, ItemTypeVirtualFileDownload);
        const auto pin = folder->vfs().pinState(placeholder);
        QVERIFY(pin && *pin != PinState::OnlineOnly);
        QCOMPARE(_registry->folderMan().scheduleQueue(), QList<Folder *>{folder});

        QSignalSpy finished(folder, &Folder::syncFinished);
        _registry->folderMan().setSyncEnabled(true);
        QVERIFY(finished.wait(runTimeoutMs));
        QCOMPARE(readFile(folder->path() + QStringLiteral("v.txt")), QByteArray("remote content"));
        QVERIFY(!entryExists(folder->path() + placeholder));
    }
};

QTEST_MAIN(TestFolderLocalChanges)
#include "testfolderlocalchanges.moc"
