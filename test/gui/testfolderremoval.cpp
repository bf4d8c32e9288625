// Giving local or shared data up: a folder moved aside to start from scratch (also while it
// syncs), an account's folders wiped for a remote wipe, and a received share left.
#include "folderregistryfixture.h"
#include "folderscenario.h"
#include "immutableentry.h"
#include "localfiles.h"
#include "logcapture.h"
#include "wipeaccount.h"

#include "accountstate.h"
#include "faulttable.h"
#include "fileserver.h"
#include "folderman.h"
#include "remotewipehandler.h"
#include "syncjournalfilerecord.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace HVC;
using namespace HVC::TestServer;
using namespace TestSupport;

class TestFolderRemoval : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderRegistryFixture> _registry;

    FolderMan &folderMan() { return _registry->folderMan(); }

private slots:
    void initTestCase()
    {
        _registry = std::make_unique<FolderRegistryFixture>();
        QVERIFY(_registry->isValid());
    }

    void cleanupTestCase() { _registry.reset(); }

    void cleanup() { _registry->reset(); }

    void backupName_data()
    {
        QTest::addColumn<QString>("path"); // below the temporary directory; "-" the empty path
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("expected"); // "-" an empty name

        QTest::newRow("empty path") << "-" << QStringList{} << "-";
        QTest::newRow("first backup") << "Sync" << QStringList{} << "Sync (backup)";
        QTest::newRow("one trailing slash dropped") << "Sync/" << QStringList{} << "Sync (backup)";
        QTest::newRow("numbered after the first")
            << "Sync" << QStringList{"Sync (backup)", "Sync (backup 2)"} << "Sync (backup 3)";
    }

    void backupName()
    {
        QFETCH(QString, path);
        QFETCH(QStringList, existing);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        for (const auto &name : std::as_const(existing))
            QVERIFY(makeDir(dir.filePath(name)));
        const QString given = path == QLatin1String("-") ? QString() : dir.path() + '/' + path;
        QCOMPARE(folderMan().getBackupName(given),
            expected == QLatin1String("-") ? QString() : dir.filePath(expected));
    }

    void startFromScratch_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("moved");
        QTest::newRow("missing folder is made") << "missing" << false;
        QTest::newRow("empty folder stays") << "empty" << false;
        QTest::newRow("folder with a hidden file is moved aside") << "hidden" << true;
        QTest::newRow("folder with files is moved aside") << "files" << true;
    }

    // Afterwards the folder is there and empty; whatever it held is in its backup, nothing lost.
    void startFromScratch()
    {
        QFETCH(QString, state);
        QFETCH(bool, moved);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString folder = dir.filePath("Sync");
        if (state != QLatin1String("missing"))
            QVERIFY(makeDir(folder));
        if (state == QLatin1String("hidden"))
            QVERIFY(writeFile(folder + "/.hidden", "h"));
        if (state == QLatin1String("files"))
            QVERIFY(writeFile(folder + "/a/b.txt", "b")
                || (makeDir(folder + "/a") && writeFile(folder + "/a/b.txt", "b")));

        QVERIFY(folderMan().startFromScratch(folder + '/'));
        QVERIFY(QDir(folder).exists());
        QVERIFY(QDir(folder).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System));
        QCOMPARE(QDir(dir.filePath("Sync (backup)")).exists(), moved);
        if (state == QLatin1String("files"))
            QCOMPARE(readFile(dir.filePath("Sync (backup)/a/b.txt")), QByteArray("b"));
        QVERIFY(!folderMan().startFromScratch(QString()));
    }

    // A folder that syncs is moved only once its run has ended: nothing of the run lands in the
    // new folder, and the journal moves with the files it describes, so the folder never syncs
    // the old records against the empty folder (which would delete the server's files).
    void startFromScratchDuringRun()
    {
        FolderScenario scenario;
        QVERIFY(scenario.isValid() && scenario.waitConnected());
        auto *folder = scenario.addFolder(scenario.definition(QStringLiteral("Sync")));
        QVERIFY(folder);
        QVERIFY(writeFile(folder->path() + "local.txt", "mine"));
        for (int i = 0; i < 5; ++i)
            scenario.tree().putFile(QStringLiteral("slow%1.txt").arg(i).toUtf8(), "slow");
        scenario.server().faults().add(Fault::onPath("slow.\\.txt$").method("GET").delay(500));
        QSignalSpy finished(folder, &Folder::syncFinished);
        folder->startSync();
        QTRY_VERIFY_WITH_TIMEOUT(scenario.server().journal().count("GET", "slow.\\.txt$") > 0, 30000);
        QVERIFY(folder->isSyncRunning());
        const QString journalName = QFileInfo(folder->journalDb().databaseFilePath()).fileName();

        const QString path = folder->cleanPath();
        QVERIFY(folderMan().startFromScratch(path));
        QCOMPARE(finished.count(), 1);
        const QString backup = path + " (backup)/";
        QCOMPARE(readFile(backup + "local.txt"), QByteArray("mine"));
        QVERIFY(QFileInfo::exists(backup + journalName));
        QTest::qWait(200);
        for (const auto &name : QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
            QVERIFY2(name.startsWith(".sync_"), qPrintable(name));
        QVERIFY(folder->journalDb().getFileRecordCount() <= 0);
        QCOMPARE(scenario.server().journal().count("DELETE"), 0);
    }

    void wipe_data()
    {
        QTest::addColumn<int>("folders");
        QTest::addColumn<bool>("undeletable"); // a file of the first folder cannot be removed
        QTest::addColumn<bool>("success");
        QTest::newRow("two folders removed") << 2 << false << true;
        QTest::newRow("first folder not removable, last one removed") << 2 << true << false;
        QTest::newRow("no folders") << 0 << false << true;
    }

    // Every folder of the account leaves map, settings and disk; the wipe succeeds only when every
    // directory is gone, and an account without folders has nothing left here to wipe.
    void wipe()
    {
        QFETCH(int, folders);
        QFETCH(bool, undeletable);
        QFETCH(bool, success);

        FolderScenario scenario;
        FolderScenario other;
        QVERIFY(scenario.isValid() && other.isValid());
        QStringList paths;
        for (int i = 0; i < folders; ++i) {
            auto *folder = scenario.addFolder(scenario.definition(QStringLiteral("Wiped%1").arg(i)));
            QVERIFY(folder);
            QVERIFY(writeFile(folder->path() + "file.txt", "x"));
            paths << folder->cleanPath();
        }
        auto *kept = other.addFolder(other.definition(QStringLiteral("Kept")));
        QVERIFY(kept);
        std::unique_ptr<ImmutableEntry> locked;
        if (undeletable) {
            locked = std::make_unique<ImmutableEntry>(paths.first() + "/file.txt");
            if (!locked->isActive())
                QSKIP("the immutable flag cannot be set here");
        }

        // A confirmed wipe removes the account: nothing of it is read afterwards.
        const QString accountId = scenario.accountState()->account()->id();
        QSignalSpy done(&folderMan(), &FolderMan::wipeDone);
        folderMan().slotWipeFolderForAccount(scenario.accountState());
        QCOMPARE(done.count(), 1);
        QCOMPARE(done.first().at(0).value<AccountState *>(), scenario.accountState());
        QCOMPARE(done.first().at(1).toBool(), success);
        QCOMPARE(folderMan().map().size(), 1);
        QCOMPARE(folderMan().map().first(), kept);
        QVERIFY(QDir(kept->path()).exists());
        for (int i = 0; i < paths.size(); ++i)
            QCOMPARE(QDir(paths.at(i)).exists(), undeletable && i == 0);
        const auto settings = _registry->config().userSettings();
        settings->beginGroup(QStringLiteral("Accounts/%1/Folders").arg(accountId));
        QVERIFY(settings->childGroups().isEmpty());
    }

    void remoteWipe_data()
    {
        QTest::addColumn<bool>("undeletable");
        QTest::newRow("folder removed, wipe confirmed") << false;
        QTest::newRow("folder that cannot be removed, nothing confirmed") << true;
    }

    // A wipe the server orders takes the account's folder off the disk first; only then does the
    // account go and the server hear of it, with the token alone. A folder that stays keeps the
    // account and sends no confirmation: the server must not believe the data gone.
    void remoteWipe()
    {
        QFETCH(bool, undeletable);
        WipeServer fixture;
        QVERIFY(fixture.server.start());
        const QString appPassword = fixture.server.addAppPassword(QStringLiteral("alice"));
        QVERIFY(fixture.wipe->orderWipe(fixture.server, appPassword));
        QTemporaryDir dir;
        QVERIFY(dir.isValid());

        QSignalSpy done(&folderMan(), &FolderMan::wipeDone);
        auto *state = addWipeableAccount(fixture.server, appPassword);
        const auto account = state->account();
        FolderDefinition definition;
        definition.alias = QStringLiteral("Wiped");
        definition.localPath = FolderDefinition::prepareLocalPath(dir.filePath("Sync"));
        definition.targetPath = QStringLiteral("/");
        definition.journalPath = definition.defaultJournalPath(account);
        QVERIFY(makeDir(dir.filePath("Sync")));
        QVERIFY(writeFile(dir.filePath("Sync/file.txt"), "x"));
        QVERIFY(folderMan().addFolder(state, definition));
        std::unique_ptr<ImmutableEntry> locked;
        if (undeletable) {
            locked = std::make_unique<ImmutableEntry>(dir.filePath("Sync/file.txt"));
            if (!locked->isActive())
                QSKIP("the immutable flag cannot be set here");
        }

        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 30000);
        QCOMPARE(done.first().at(1).toBool(), !undeletable);
        QVERIFY(folderMan().map().isEmpty());
        if (undeletable) {
            QTest::qWait(500);
            QVERIFY(isRegistered(account));
            QVERIFY(fixture.wipe->calls("success").isEmpty());
            QVERIFY(QFileInfo::exists(dir.filePath("Sync/file.txt")));
            return;
        }
        QVERIFY(!QFileInfo::exists(dir.filePath("Sync")));
        QTRY_VERIFY_WITH_TIMEOUT(!isRegistered(account), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(fixture.wipe->calls("success").size(), 1, 20000);
        QVERIFY(!fixture.wipe->calls("success").first().withAuthorization);
    }

    void leaveShare_data()
    {
        QTest::addColumn<QString>("file");       // below the folder's local directory; "%1" the directory
        QTest::addColumn<QByteArray>("deleted"); // the DELETE's decoded path; empty when none is sent

        QTest::newRow("a share below the folder")
            << "Shared/doc.txt" << QByteArray("/remote.php/dav/files/alice/Photos/Shared/doc.txt");
        QTest::newRow("a shared folder with a trailing slash")
            << "Shared/" << QByteArray("/remote.php/dav/files/alice/Photos/Shared");
        QTest::newRow("characters that must be encoded")
            << "a #1?%20.txt" << QByteArray("/remote.php/dav/files/alice/Photos/a #1?%20.txt");
        QTest::newRow("the folder's path again inside it")
            << "x%1y.txt" << QByteArray("/remote.php/dav/files/alice/Photos/x%1y.txt");
        QTest::newRow("the folder itself") << "" << QByteArray();
        QTest::newRow("up and out of the folder") << "../outside.txt" << QByteArray();
        QTest::newRow("an encrypted share") << "Secret" << QByteArray();
    }

    // Only an item below the folder is ever deleted, under the folder's remote path: never the
    // folder's whole remote tree, never an encrypted share.
    void leaveShare()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, deleted);

        FolderScenario scenario;
        QVERIFY(scenario.isValid() && scenario.waitConnected());
        QVERIFY(scenario.tree().mkpath("Photos"));
        auto *folder =
            scenario.addFolder(scenario.definition(QStringLiteral("Sync"), QStringLiteral("/Photos")));
        QVERIFY(folder);
        SyncJournalFileRecord secret;
        secret._path = "Secret";
        secret._type = ItemTypeDirectory;
        secret._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::Encrypted;
        secret._etag = "e";
        secret._fileId = "1";
        secret._remotePerm = RemotePermissions::fromDbValue("RDNVCK");
        QVERIFY(folder->journalDb().setFileRecord(secret));

        const QString inner = QString(file).replace("%1", folder->cleanPath());
        QString expected = QString::fromUtf8(deleted).replace("%1", folder->cleanPath());
        folderMan().leaveShare(folder->path() + inner);
        if (deleted.isEmpty()) {
            QTest::qWait(500);
            QCOMPARE(scenario.server().journal().count("DELETE"), 0);
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(scenario.server().journal().count("DELETE"), 1, 20000);
        const auto request = scenario.server().journal().matching("DELETE").first();
        QCOMPARE(QString::fromUtf8(request.path), expected);
        QCOMPARE(request.headers.value("OCS-APIREQUEST"), QByteArray("true"));
        QVERIFY(!request.headers.contains("e2e-token"));
    }
};

QTEST_MAIN(TestFolderRemoval)
#include "testfolderremoval.moc"
