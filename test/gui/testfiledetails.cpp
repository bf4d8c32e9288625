// The file-details header on a sync folder: the age texts on the tray clock, the lock's minutes,
// the tags from the server's tag properties with the overflow text, an empty reply that keeps the
// tags, and a placeholder whose tags are asked for without its suffix.
#include "davnamespaces.h"
#include "filedetails/filedetails.h"
#include "filedetails/filetagmodel.h"
#include "folderman.h"
#include "folderregistryfixture.h"
#include "folderscenario.h"
#include "syncedfile.h"
#include "trayclock.h"
#include "vfs.h"

#include <QAbstractItemModelTester>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

using namespace HVC;
using namespace TestSupport;
using TestServer::Fault;

namespace {

constexpr int waitMs = 10000;
// A fixed modification time, so that an age depends only on the test clock and not on when the
// test runs.
constexpr qint64 fileMtime = 1700000000;

// Reads the display role of each row, in model order.
QStringList rowsOf(const QAbstractItemModel &model)
{
    QStringList rows;
    for (int row = 0; row < model.rowCount(); ++row)
        rows << model.index(row, 0).data().toString();
    return rows;
}

// A folder "docs" syncing "/Docs" with the file a/f.txt, known to the server and the journal.
struct Item
{
    // Puts the file on the server first, then adds the folder and writes the journal record, with
    // the lock if one is given. The virtual-files mode goes into the definition before the folder
    // is made from it. If no folder results, valid stays false.
    explicit Item(Vfs::Mode mode = Vfs::Off, const SyncJournalFileLockInfo &lock = {})
    {
        scenario.tree().mkpath("Docs/a");
        node = scenario.tree().putFile("Docs/a/f.txt", "content", fileMtime);
        auto definition = scenario.definition(QStringLiteral("docs"), QStringLiteral("/Docs"));
        definition.virtualFilesMode = mode;
        folder = scenario.addFolder(definition);
        if (folder)
            valid = addSyncedFile(folder, "a/f.txt", "00000001", ItemTypeFile, lock);
    }

    [[nodiscard]] bool isValid() const { return scenario.isValid() && folder && valid; }
    [[nodiscard]] QString localPath(const QString &relative = QStringLiteral("a/f.txt")) const
    {
        return folder->path() + relative;
    }

    // The values are raw XML, stored as the content of the two properties. Call it before the
    // details ask for the path, or the first reply will lack the tags.
    void setTags(TestServer::ServerNode *target, const QByteArray &tags, const QByteArray &systemTags)
    {
        scenario.tree().setProperty(target, bvNamespaceC, "tags", tags);
        scenario.tree().setProperty(target, bvNamespaceC, "system-tags", systemTags);
    }

    FolderScenario scenario;
    // Points into the server's tree and is not owned here.
    TestServer::ServerNode *node = nullptr;
    Folder *folder = nullptr;
    bool valid = false;
};

// The model is checked for null first, because a FileDetails can be without one. The total covers
// ordinary and system tags together, shown or not.
bool waitForTags(FileDetails &details, int total)
{
    return QTest::qWaitFor(
        [&] { return details.fileTagModel() && details.fileTagModel()->totalTags() == total; }, waitMs);
}

} // namespace

// Each test builds its own server and folder in an Item, then hands a local path to a FileDetails
// and reads the texts or the tag model from it. The registry and the tray clock outlive a test, so
// cleanup() resets both.
class TestFileDetails : public QObject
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

    void cleanup()
    {
        // The clock is static, so one set by a test would otherwise still give the time in the
        // next. This runs after a failed test too.
        TrayClock::setClockForTesting({});
        _registry->reset();
    }

    // The rows sit on the unit limits: 59 stays in seconds and 60 becomes a minute. Parts of a
    // unit are cut off, so 5400 seconds, one and a half hours, read as 1 hour. A month is 30 ×
    // 86400 = 2592000 seconds and a year twelve of those. A negative age keeps its sign.
    void age_data()
    {
        QTest::addColumn<qint64>("elapsed");
        QTest::addColumn<QString>("text");
        QTest::newRow("59 s") << qint64(59) << "59 second(s) ago";
        QTest::newRow("60 s") << qint64(60) << "1 minute(s) ago";
        QTest::newRow("90 minutes") << qint64(90 * 60) << "1 hour(s) ago";
        QTest::newRow("two days") << qint64(2 * 86400) << "2 day(s) ago";
        QTest::newRow("a 30-day month") << qint64(2592000) << "1 month(s) ago";
        QTest::newRow("a 360-day year") << qint64(31104000) << "1 year(s) ago";
        QTest::newRow("in the future") << qint64(-30) << "-30 second(s) ago";
    }

    // Outside every sync folder: the file alone gives name, size and age.
    void age()
    {
        QFETCH(qint64, elapsed);
        QFETCH(QString, text);
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("notes.txt")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(2048, 'x'));
        // Flushed before the time is set, because a later write of buffered data would move the
        // modification time to the present.
        QVERIFY(file.flush());
        QVERIFY(
            file.setFileTime(QDateTime::fromSecsSinceEpoch(fileMtime), QFileDevice::FileModificationTime));
        file.close();
        // The clock counts in milliseconds, hence the factor; for the 59-second row it stands at
        // 1700000059000.
        TrayClock::setClockForTesting([elapsed] { return (fileMtime + elapsed) * 1000; });

        FileDetails details;
        details.setLocaleForTesting(QLocale(QLocale::English));
        // The leading "./" is there to show that the path is cleaned before it is stored.
        details.setLocalPath(dir.filePath(QStringLiteral("./notes.txt")));
        QCOMPARE(details.localPath(), dir.filePath(QStringLiteral("notes.txt")));
        QCOMPARE(details.name(), QStringLiteral("notes.txt"));
        QCOMPARE(details.lastChangedString(), text);
        QCOMPARE(details.sizeString(), QStringLiteral("2.00 KiB"));
        QVERIFY(details.sharingAvailable());
        // Tags need a file in a sync folder; without one there is no tag model at all.
        QVERIFY(!details.fileTagModel());
    }

    // Whole minutes, rounded down: 90 seconds give 1 and 59 give 0. A lock that ran out ten
    // minutes ago also shows 0, never a negative number.
    void lockMinutes_data()
    {
        QTest::addColumn<qint64>("secondsLeft");
        QTest::addColumn<QString>("text");
        QTest::newRow("90 s") << qint64(90) << "Locked by Bob - Expires in 1 minute(s)";
        QTest::newRow("59 s") << qint64(59) << "Locked by Bob - Expires in 0 minute(s)";
        QTest::newRow("expired") << qint64(-600) << "Locked by Bob - Expires in 0 minute(s)";
    }

    void lockMinutes()
    {
        QFETCH(qint64, secondsLeft);
        QFETCH(QString, text);
        const qint64 now = 1800000000;
        TrayClock::setClockForTesting([now] { return now * 1000; });
        SyncJournalFileLockInfo lock;
        lock._locked = true;
        lock._lockOwnerDisplayName = QStringLiteral("Bob");
        // The lock began 1800 seconds ago and lasts 1800 + secondsLeft, so it ends at now +
        // secondsLeft. For the expired row that is a timeout of 1200 and an end 600 seconds in the
        // past.
        lock._lockTime = now - 1800;
        lock._lockTimeout = 1800 + secondsLeft;
        Item item(Vfs::Off, lock);
        QVERIFY(item.isValid());

        FileDetails details;
        details.setLocalPath(item.localPath());
        QCOMPARE(details.lockExpireString(), text);
    }

    void unlockedFileHasNoLockText()
    {
        Item item;
        QVERIFY(item.isValid());
        FileDetails details;
        QSignalSpy lockChanged(&details, &FileDetails::lockExpireStringChanged);
        details.setLocalPath(item.localPath());
        QVERIFY(details.lockExpireString().isEmpty());
        // The signal comes once with the new path, even though the text is empty before and after.
        QCOMPARE(lockChanged.count(), 1);
    }

    // A limit of 3 leaves d and e for the overflow text and a limit of 5 leaves nothing. Zero is a
    // case of its own: all rows are shown, yet the overflow text lists all five tags as well.
    void tagsAndOverflow_data()
    {
        QTest::addColumn<int>("maxTags");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("overflow");
        const QStringList all{"a", "b", "c", "d", "e"};
        QTest::newRow("three of five") << 3 << QStringList{"a", "b", "c"} << "d, e";
        QTest::newRow("five of five") << 5 << all << "";
        QTest::newRow("no limit") << 0 << all << "a, b, c, d, e";
    }

    // Ordinary tags come first, then the system tags, in reply order.
    void tagsAndOverflow()
    {
        QFETCH(int, maxTags);
        QFETCH(QStringList, rows);
        QFETCH(QString, overflow);
        Item item;
        QVERIFY(item.isValid());
        // Only the first system tag carries an attribute, so the row texts also show that tags are
        // read with and without one.
        item.setTags(item.node, "<bv:tag>a</bv:tag><bv:tag>b</bv:tag><bv:tag>c</bv:tag>",
            "<bv:system-tag bv:can-assign=\"true\">d</bv:system-tag><bv:system-tag>e</bv:system-tag>");

        FileDetails details;
        QSignalSpy modelChanged(&details, &FileDetails::fileTagModelChanged);
        details.setLocalPath(item.localPath());
        // The model is already there when setLocalPath() returns; its tags come later with the
        // reply, hence the wait.
        QCOMPARE(modelChanged.count(), 1);
        QVERIFY(waitForTags(details, 5));
        FileTagModel *tags = details.fileTagModel();
        // Watches the model from here on, so a limit change that breaks the rules for row signals
        // fails the test.
        QAbstractItemModelTester tester(tags, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(tags->serverRelativePath(), QStringLiteral("/Docs/a/f.txt"));
        tags->setMaxTags(maxTags);
        // The text depends on the limit, so it is rebuilt after the limit is set.
        tags->updateOverflowTagsString();
        QCOMPARE(rowsOf(*tags), rows);
        QCOMPARE(tags->overflowTagsString(), overflow);

        const auto propfinds = item.scenario.server().journal().matching("PROPFIND", "/Docs/a/f.txt$");
        // Still one request: a new limit only changes how the loaded tags are divided.
        QCOMPARE(propfinds.size(), 1);
        QVERIFY(propfinds.constFirst().body.contains("system-tags"));
    }

    void emptyReplyKeepsTags()
    {
        Item item;
        QVERIFY(item.isValid());
        item.setTags(item.node, "<bv:tag>a</bv:tag><bv:tag>b</bv:tag>", "");
        FileDetails details;
        details.setLocalPath(item.localPath());
        QVERIFY(waitForTags(details, 2));
        FileTagModel *tags = details.fileTagModel();

        // Replaces the next PROPFIND reply with a valid multistatus that holds no response. The
        // tree still has both tags, so the reply alone is empty.
        item.scenario.server().faults().add(
            Fault::onPath("/Docs/a/f.txt$")
                .method("PROPFIND")
                .once()
                .reply(207, "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\"/>"));
        QSignalSpy reset(tags, &QAbstractItemModel::modelReset);
        // Called by name through the meta-object; the result is checked because a name that cannot
        // be invoked only returns false.
        QVERIFY(QMetaObject::invokeMethod(tags, "fetchFileTags"));
        // Two, as the first PROPFIND was sent when the path was set.
        QVERIFY(QTest::qWaitFor(
            [&] { return item.scenario.server().journal().count("PROPFIND", "/Docs/a/f.txt$") == 2; },
            waitMs));
        // The journal shows that the request arrived, not that the client has handled the reply,
        // so allow time for that before checking that nothing changed.
        QTest::qWait(200);
        QCOMPARE(reset.count(), 0);
        QCOMPARE(rowsOf(*tags), (QStringList{"a", "b"}));

        // A failed request keeps them too.
        item.scenario.server().faults().add(
            Fault::onPath("/Docs/a/f.txt$").method("PROPFIND").once().reply(500));
        // The fault with status 500 is used up by this third request, and the rows must come
        // through it unchanged.
        QVERIFY(QMetaObject::invokeMethod(tags, "fetchFileTags"));
        QVERIFY(QTest::qWaitFor(
            [&] { return item.scenario.server().journal().count("PROPFIND", "/Docs/a/f.txt$") == 3; },
            waitMs));
        QTest::qWait(200);
        QCOMPARE(rowsOf(*tags), (QStringList{"a", "b"}));
    }

    void placeholderAsksWithoutSuffix()
    {
        Item item(Vfs::WithSuffix);
        QVERIFY(item.isValid());
        QCOMPARE(item.folder->vfs().fileSuffix(), QStringLiteral(".tolvf"));
        // The journal knows the placeholder by its name with the suffix, while the server's file
        // below has none. So a/v.txt.tolvf must be asked for as /Docs/a/v.txt.
        QVERIFY(addSyncedFile(item.folder, "a/v.txt.tolvf", "00000002", ItemTypeVirtualFile));
        TestServer::ServerNode *node = item.scenario.tree().putFile("Docs/a/v.txt", "remote", fileMtime);
        item.setTags(node, "<bv:tag>x</bv:tag>", "");

        FileDetails details;
        details.setLocalPath(item.localPath(QStringLiteral("a/v.txt.tolvf")));
        QCOMPARE(details.fileTagModel()->serverRelativePath(), QStringLiteral("/Docs/a/v.txt"));
        QVERIFY(waitForTags(details, 1));
    }

    // A file inside an encrypted folder is asked for its tags by its server name: its plain
    // name is not the server's to learn.
    void encryptedFileAsksByItsServerName()
    {
        Item item;
        QVERIFY(item.isValid());
        QVERIFY(addSyncedFile(item.folder, "a/plan-for-june.txt", "00000003"));
        SyncJournalFileRecord record;
        QVERIFY(item.folder->journalDb().getFileRecord(QByteArrayLiteral("a/plan-for-june.txt"), &record));
        // Relative to the sync folder like the plain path, parent included, so with the folder's
        // remote path it becomes /Docs/a/5e0d6c0a2f9b41c7.
        record._e2eMangledName = "a/5e0d6c0a2f9b41c7";
        record._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
        QVERIFY(item.folder->journalDb().setFileRecord(record).isValid());
        TestServer::ServerNode *node =
            item.scenario.tree().putFile("Docs/a/5e0d6c0a2f9b41c7", "ciphertext", fileMtime);
        item.setTags(node, "<bv:tag>x</bv:tag>", "");
        // Leaves only the requests made from here on, so the search below covers what the details
        // send.
        item.scenario.server().journal().clear();

        FileDetails details;
        details.setLocalPath(item.localPath(QStringLiteral("a/plan-for-june.txt")));
        QCOMPARE(details.fileTagModel()->serverRelativePath(), QStringLiteral("/Docs/a/5e0d6c0a2f9b41c7"));
        // Besides checking the tag, this makes sure the request has been made, so the loop does
        // not pass on an empty journal.
        QVERIFY(waitForTags(details, 1));
        for (const auto &entry : item.scenario.server().journal().entries())
            QVERIFY2(!entry.path.contains("plan-for-june") && !entry.query.contains("plan-for-june"),
                entry.path.constData());
    }

    void sharingFollowsTheServer()
    {
        Item item;
        QVERIFY(item.isValid());
        // The account belongs to this test's Item, so the changed capabilities need no restoring.
        item.scenario.fixture().account()->setCapabilities(
            QVariantMap{{"files_sharing", QVariantMap{{"api_enabled", false}}}});
        FileDetails details;
        QSignalSpy fileChanged(&details, &FileDetails::fileChanged);
        details.setLocalPath(item.localPath());
        QVERIFY(!details.sharingAvailable());
        QCOMPARE(fileChanged.count(), 1);
        QCOMPARE(
            details.iconUrl(), QStringLiteral("image://tray-image-provider/:/fileicon") + item.localPath());
    }
};

QTEST_MAIN(TestFileDetails)
#include "testfiledetails.moc"
