// The propagator: how a run's items become the job tree, and the services it offers its jobs.
#include "propagationfixture.h"

#include "childprocess.h"
#include "faulttable.h"
#include "logcapture.h"
#include "serveraccount.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "temporaryconfig.h"

#include <QSignalSpy>
#include <QTest>

#include <limits>
#include <memory>

using namespace HVC;
using namespace TestSupport;

namespace {

// The ignore instruction needs no transfer, yet the run still reports such an item as completed.
// That makes these items cheap markers for which entries a run visited, and in what order.
SyncFileItemPtr ignored(const QString &file)
{
    return PropagationFixture::item(file, ItemTypeFile, REZOD_INSTRUCTION_IGNORE);
}

// The direction stays None unless given. Removals, new folders and type changes must name the side
// they act on, Down for the local tree and Up for the server.
SyncFileItemPtr directory(
    const QString &file, SyncInstructions instruction, SyncFileItem::Direction direction = SyncFileItem::None)
{
    return PropagationFixture::item(file, ItemTypeDirectory, instruction, direction);
}

// The order of completion is kept, so a caller can check the sequence as well as the membership.
QStringList completedFiles(const PropagationFixture &fixture)
{
    QStringList files;
    for (const SyncFileItemPtr &item : fixture.completed())
        files.append(item->_file);
    return files;
}

// A virtual-files mode whose placeholder conversion fails.
class FailingConversionVfs : public VfsOff
{
public:
    // It takes the place of the real conversion step, so a caller gets an error at exactly that
    // point, whatever arguments it passes.
    Result<ConvertToPlaceholderResult, QString> convertToPlaceholder(
        const QString &, const SyncFileItem &, const QString &, UpdateMetadataTypes) override
    {
        // The string becomes the error side of the Result: the caller sees a false result, and
        // error() returns this text.
        return QStringLiteral("conversion failed");
    }
};

} // namespace

// Most tests here hand a small list of items to PropagationFixture::run and then read the outcome
// from three places: the items themselves, which the run changes in place, the list of completed
// items, and the journal. The path, limit and metadata tests call the propagator's services
// directly, without a run.
class TestPropagator : public QObject
{
    Q_OBJECT

    // File items that come down run real downloads: against this server they end with 404.
    TemporaryConfig _config;
    // One server is shared by the tests that only need an answer to a request. Tests whose run
    // sends folders up start a server of their own. Declared after _config, it is destroyed before
    // it.
    std::unique_ptr<ServerAccount> _server;

private slots:
    void initTestCase()
    {
        // Qt Test calls initTestCase before the first test and runs none of the tests if it fails,
        // so the tests can use _server without checking it.
        _server = std::make_unique<ServerAccount>();
        QVERIFY(_server->isValid());
    }

    void fileFilter_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QStringList>("completed");
        // The pattern is an unclosed group and so no valid regular expression. It must act as if
        // no filter were set: both files complete, and nothing is dropped from the run because of
        // a typing error.
        QTest::newRow("invalid pattern keeps everything") << "(" << QStringList{"a/b/c.txt", "a/x.txt"};
        // The C++ literal holds c\.txt, where the dot matches only a dot. a/b/c.txt matches and
        // a/x.txt does not. The folders a and a/b match nothing themselves but must stay in the
        // tree to carry the file.
        QTest::newRow("one file and its folders") << "c\\.txt" << QStringList{"a/b/c.txt"};
    }

    void fileFilter()
    {
        QFETCH(QString, pattern);
        QFETCH(QStringList, completed);
        PropagationFixture fixture;
        SyncOptions options;
        options.setPathPattern(pattern);
        // The options go in before run(), because run() is where the items are planned.
        fixture.propagator().setSyncOptions(options);
        // Each folder precedes its contents. The folders have nothing to do and so never show up
        // among the completed files, which leaves the two text files as the whole of the
        // comparison.
        const SyncFileItemVector items{directory("a", REZOD_INSTRUCTION_NONE),
            directory("a/b", REZOD_INSTRUCTION_NONE), ignored("a/b/c.txt"), ignored("a/x.txt")};
        QVERIFY(fixture.run(items));
        QCOMPARE(completedFiles(fixture), completed);
    }

    // Entries of a folder being removed go with it; renames out of it still run.
    void contentsOfRemovedFolder()
    {
        PropagationFixture fixture;
        // The shared pointers are kept in variables because the run writes its results into these
        // same objects, and the checks below read them there.
        auto removed = directory("gone", REZOD_INSTRUCTION_REMOVE, SyncFileItem::Down);
        auto removedFile =
            PropagationFixture::item("gone/f", ItemTypeFile, REZOD_INSTRUCTION_REMOVE, SyncFileItem::Down);
        auto removedSub = directory("gone/sub", REZOD_INSTRUCTION_REMOVE, SyncFileItem::Down);
        auto ignoredInside = ignored("gone/ignored");
        auto renamed = PropagationFixture::item(
            "gone/moved", ItemTypeFile, REZOD_INSTRUCTION_RENAME, SyncFileItem::Down);
        // The target lies outside the folder being removed, so the file has to be moved out before
        // the folder goes.
        renamed->_renameTarget = QStringLiteral("kept/moved");
        QVERIFY(fixture.run({removed, removedFile, ignoredInside, removedSub, renamed}));

        // Four entries lie below the folder, but the count is 3, so it is not simply the number of
        // listed paths with the prefix gone/.
        QCOMPARE(removed->_affectedItems, quint32(3));
        // The two files below the folder get no completion of their own. The folder's single
        // completion stands for them.
        QVERIFY(!fixture.completedItem("gone/f"));
        QVERIFY(!fixture.completedItem("gone/ignored"));
        QVERIFY(fixture.completedItem("gone"));
        QVERIFY(fixture.completedItem("gone/moved"));
    }

    // The folder deletions run after the whole tree, the newest first.
    void deletionsRunAfterTheTree()
    {
        PropagationFixture fixture(_server->account());
        // A and C are the folder deletions, E is a file taking a folder's place, and B, D/x and F
        // are plain markers between them. D/x comes without an item for D, so the plan must cope
        // with a folder that is not listed.
        const SyncFileItemVector items{directory("A", REZOD_INSTRUCTION_REMOVE, SyncFileItem::Down),
            ignored("B"), directory("C", REZOD_INSTRUCTION_REMOVE, SyncFileItem::Down), ignored("D/x"),
            PropagationFixture::item("E", ItemTypeFile, REZOD_INSTRUCTION_TYPE_CHANGE, SyncFileItem::Down),
            ignored("F")};
        QVERIFY(fixture.run(items));
        // The type change and the deletions come after the tree, side by side: the download of
        // E answers when its request does.
        const QStringList completed = completedFiles(fixture);
        // These three are compared as a list, because the tree itself must complete in the order
        // of the plan. A mismatch ends the test here, so the iterator arithmetic below can count
        // on at least three entries.
        QCOMPARE(completed.mid(0, 3), (QStringList{"B", "D/x", "F"}));
        QCOMPARE(QSet<QString>(completed.cbegin() + 3, completed.cend()), (QSet<QString>{"E", "C", "A"}));
    }

    // Removing A and A/B locally would destroy a folder that exists only on this side. The run
    // therefore turns every removed folder above the new one into a new folder to upload, which
    // keeps the path down to A/B/new whole.
    void newFolderInsideRemovedTree()
    {
        // The repaired folders go up to a server.
        ServerAccount server;
        PropagationFixture fixture(server.account());
        auto top = directory("A", REZOD_INSTRUCTION_REMOVE, SyncFileItem::Down);
        auto middle = directory("A/B", REZOD_INSTRUCTION_REMOVE, SyncFileItem::Down);
        auto created = directory("A/B/new", REZOD_INSTRUCTION_NEW, SyncFileItem::Up);
        auto file =
            PropagationFixture::item("A/B/f", ItemTypeFile, REZOD_INSTRUCTION_REMOVE, SyncFileItem::Down);
        auto sibling = directory("Z", REZOD_INSTRUCTION_REMOVE, SyncFileItem::Down);
        // The file in A/B is listed before the new folder, so its removal is already planned when
        // the new folder shows that A and A/B must stay.
        QVERIFY(fixture.run({top, middle, file, created, sibling}));
        // Both ancestors are checked, since repairing only A/B would still leave it inside a
        // removed A.
        for (const auto &folder : {top, middle}) {
            QCOMPARE(folder->_instruction, REZOD_INSTRUCTION_NEW);
            QCOMPARE(folder->_direction, SyncFileItem::Up);
        }
        // The repair covers ancestors only. The file in A/B is still removed, and so is Z, which
        // has no new folder below it.
        QCOMPARE(file->_instruction, REZOD_INSTRUCTION_REMOVE);
        QCOMPARE(sibling->_instruction, REZOD_INSTRUCTION_REMOVE);
    }

    // While x is in conflict as a file, entries listed below x/ have no settled folder to go into.
    // They are taken out of this run.
    void contentsOfConflictAreSkipped()
    {
        PropagationFixture fixture(_server->account());
        auto conflict =
            PropagationFixture::item("x", ItemTypeFile, REZOD_INSTRUCTION_CONFLICT, SyncFileItem::Down);
        auto inside = ignored("x/a");
        // This name begins with x but is not inside it. It would be skipped too if the check
        // compared bare prefixes without the slash.
        auto after = ignored("xy");
        QVERIFY(fixture.run({conflict, inside, ignored("x/b"), after}));
        // A skipped entry has its instruction reset to NONE, so it no longer counts as ignored or
        // as work to do.
        QCOMPARE(inside->_instruction, REZOD_INSTRUCTION_NONE);
        const QStringList completed = completedFiles(fixture);
        QCOMPARE(QSet<QString>(completed.cbegin(), completed.cend()), (QSet<QString>{"x", "xy"}));
        // The set above hides repeats. The size shows that x and xy completed once each.
        QCOMPARE(completed.size(), 2);
    }

    // The folder first has to replace a file on the server. Its contents are left for another run,
    // and the propagator records that such a run is needed.
    void folderReplacingServerFileDefersContents()
    {
        ServerAccount server;
        PropagationFixture fixture(server.account());
        auto folder = directory("doc", REZOD_INSTRUCTION_TYPE_CHANGE, SyncFileItem::Up);
        auto inside = ignored("doc/a");
        // docs shares its first letters with doc but lies beside it, so it must keep its
        // instruction.
        auto other = ignored("docs");
        QVERIFY(fixture.run({folder, inside, other}));
        QCOMPARE(inside->_instruction, REZOD_INSTRUCTION_NONE);
        QCOMPARE(other->_instruction, REZOD_INSTRUCTION_IGNORE);
        // Without this flag the contents of doc, now set to NONE, would wait for some unrelated
        // change to trigger the next run.
        QVERIFY(fixture.propagator()._followUpSyncNeeded);
    }

    // A file that replaces a folder runs after the tree, so after the folders above it record
    // themselves: they do so without their new ETag, and a run that ends before the file is
    // replaced leaves the next run a reason to list them again.
    void foldersAboveADeferredTypeChangeStayListed()
    {
        PropagationFixture fixture(_server->account());
        // Each folder gets its own new ETag, so the checks can tell whose value was written to
        // which row.
        auto outer = directory("outer", REZOD_INSTRUCTION_UPDATE_METADATA);
        outer->_etag = "outer-new";
        auto inner = directory("outer/inner", REZOD_INSTRUCTION_UPDATE_METADATA);
        inner->_etag = "inner-new";
        // This folder has no deferred change below it. It shows that the ETag is held back only on
        // the path to the replaced file, and not for the whole run.
        auto beside = directory("beside", REZOD_INSTRUCTION_UPDATE_METADATA);
        beside->_etag = "beside-new";
        auto replaced = PropagationFixture::item(QStringLiteral("outer/inner/was-a-folder"), ItemTypeFile,
            REZOD_INSTRUCTION_TYPE_CHANGE, SyncFileItem::Down);
        // The folders must exist locally, as they would for items that only update metadata.
        QVERIFY(fixture.makeDirectory("outer/inner") && fixture.makeDirectory("beside"));
        // The download fails, as a run that ends early would leave it.
        _server->server().faults().add(
            HVC::TestServer::Fault::onPath(QStringLiteral("was-a-folder$")).method("GET").reply(503));
        QVERIFY(fixture.run({beside, outer, inner, replaced}));
        // The server is shared with other tests, so the fault has to go once the run is over.
        _server->server().faults().clear();
        SyncJournalFileRecord record;
        QVERIFY(fixture.journal().getFileRecord(QStringLiteral("outer/inner"), &record));
        // The placeholder differs from any ETag the server sent here, such as inner-new. The next
        // comparison with the server therefore finds a difference and lists the folder again.
        QCOMPARE(record._etag, QByteArray("_invalid_"));
        QVERIFY(fixture.journal().getFileRecord(QStringLiteral("outer"), &record));
        // The parent needs the same marker. With a matching ETag on outer, the next run would have
        // no reason to look below it and would never reach inner.
        QCOMPARE(record._etag, QByteArray("_invalid_"));
        QVERIFY(fixture.journal().getFileRecord(QStringLiteral("beside"), &record));
        QCOMPARE(record._etag, QByteArray("beside-new"));
    }

    // A folder that only updates metadata gets no job for itself, so its row must come from the
    // directory job that holds its contents.
    void directoryWithoutOwnJobWritesItsRecord()
    {
        PropagationFixture fixture;
        auto folder = directory("meta", REZOD_INSTRUCTION_UPDATE_METADATA);
        // The id is an easy value to recognise when the row is read back.
        folder->_fileId = "42";
        QVERIFY(fixture.makeDirectory("meta"));
        QVERIFY(fixture.run({folder, ignored("meta/x")}));
        SyncJournalFileRecord record;
        QVERIFY(fixture.journal().getFileRecord(QStringLiteral("meta"), &record));
        // A lookup that succeeds and a record that holds data are checked apart, so a missing row
        // cannot pass as an empty one.
        QVERIFY(record.isValid());
        QCOMPARE(record._fileId, QByteArray("42"));
    }

    // The folders above a refused name keep no ETag of the server's, so the next run examines
    // them again; their record stands for the rows below them.
    void folderWithRefusedNameIsListedAgain()
    {
        PropagationFixture fixture;
        auto outer = directory("outer", REZOD_INSTRUCTION_UPDATE_METADATA);
        auto inner = directory("outer/inner", REZOD_INSTRUCTION_UPDATE_METADATA);
        auto clash = ignored("outer/inner/Name");
        // The status is set before the run, as it would be by the step that refused the name. The
        // item still carries the ignore instruction, so no transfer is tried.
        clash->_status = SyncFileItem::FileNameClash;
        QVERIFY(fixture.makeDirectory("outer/inner"));
        QVERIFY(fixture.run({outer, inner, clash}));
        // The mark climbs from the refused entry to every folder above it: first inner, then
        // outer.
        QVERIFY(inner->_isAnyCaseClashChild);
        QVERIFY(outer->_isAnyCaseClashChild);
        SyncJournalFileRecord record;
        // Both rows must exist and must carry the placeholder. Leaving the rows out would also
        // force a new listing, but would take away the parents of the rows below.
        for (const QString &folder : {QStringLiteral("outer/inner"), QStringLiteral("outer")}) {
            QVERIFY(fixture.journal().getFileRecord(folder, &record));
            QVERIFY2(record.isValid(), qPrintable(folder));
            QCOMPARE(record._etag, QByteArray("_invalid_"));
        }
    }

    // An item with an encrypted name is refused with an error of its own and not passed to the
    // usual download. No account is given to the fixture.
    void encryptedItemsEndWithAnError()
    {
        PropagationFixture fixture;
        auto encrypted =
            PropagationFixture::item("secret", ItemTypeFile, REZOD_INSTRUCTION_SYNC, SyncFileItem::Down);
        // This field alone makes the item count as encrypted. Its value is not checked.
        encrypted->_encryptedFileName = QStringLiteral("9f3c");
        QVERIFY(fixture.run({encrypted}));
        QCOMPARE(encrypted->_status, SyncFileItem::NormalError);
        QVERIFY(encrypted->_errorString.contains(QLatin1String("End-to-end")));
    }

    // Each row gives a remote root and two conversions: a full server path to its journal path,
    // and a relative path to its full server path. For /Docs/, the first turns /Docs/a into a, and
    // the second turns a/b into /Docs/a/b.
    void paths_data()
    {
        QTest::addColumn<QString>("remoteRoot");
        QTest::addColumn<QString>("serverPath");
        QTest::addColumn<QString>("journalPath");
        QTest::addColumn<QString>("relative");
        QTest::addColumn<QString>("fullRemote");
        QTest::newRow("root folder") << "/"
                                     << "/a/b"
                                     << "a/b"
                                     << "a/b"
                                     << "/a/b";
        QTest::newRow("sub folder") << "/Docs/"
                                    << "/Docs/a"
                                    << "a"
                                    << "a/b"
                                    << "/Docs/a/b";
        // The root has no final slash, so one must be put in. Plain joining would give /Docsx in
        // place of /Docs/x.
        QTest::newRow("without trailing slash") << "/Docs"
                                                << "/Docs/a"
                                                << "a"
                                                << "x"
                                                << "/Docs/x";
    }

    void paths()
    {
        QFETCH(QString, remoteRoot);
        QFETCH(QString, serverPath);
        QFETCH(QString, journalPath);
        QFETCH(QString, relative);
        QFETCH(QString, fullRemote);
        PropagationFixture fixture({}, remoteRoot);
        HalvanePropagator &p = fixture.propagator();
        QCOMPARE(p.fulllRemotePathToPathInSyncJournalDb(serverPath), journalPath);
        QCOMPARE(p.fullRemotePath(relative), fullRemote);
        // The expected value is a plain concatenation, which is right only because the local path
        // ends in a slash, as the next check confirms.
        QCOMPARE(p.fullLocalPath(relative), fixture.localPath() + relative);
        QVERIFY(p.localPath().endsWith(QLatin1Char('/')));
    }

    // The moves column is a flat list of pairs, old path then new path. The adjusted path is where
    // an entry is found after its parent folders have moved.
    void adjustRenamedPath_data()
    {
        QTest::addColumn<QStringList>("moves");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("adjusted");
        QTest::newRow("parent renamed") << QStringList{"a", "x"} << "a/b/c"
                                        << "x/b/c";
        // Both a and a/b are parents of a/b/c. The longer one decides: a/b becomes y, which gives
        // y/c. Taking a first would give x/b/c, a place the file is not in.
        QTest::newRow("deepest parent wins") << QStringList{"a", "x", "a/b", "y"} << "a/b/c"
                                             << "y/c";
        // Only entries below a moved folder are adjusted, and the folder's own path comes back
        // unchanged.
        QTest::newRow("the folder itself") << QStringList{"a", "x"} << "a"
                                           << "a";
        // ab begins with the letter a but is not inside folder a, so the match has to include the
        // slash.
        QTest::newRow("name prefix only") << QStringList{"a", "x"} << "ab/c"
                                          << "ab/c";
    }

    void adjustRenamedPath()
    {
        QFETCH(QStringList, moves);
        QFETCH(QString, path);
        QFETCH(QString, adjusted);
        PropagationFixture fixture;
        // The map is filled by hand in place of a run that renames folders. The loop takes two
        // entries at a time.
        for (int i = 0; i + 1 < moves.size(); i += 2)
            fixture.propagator()._movedDirectories.insert(moves[i], moves[i + 1]);
        QCOMPARE(fixture.propagator().adjustRenamedPath(path), adjusted);
    }

    // An empty string in the first two columns means that the variable is not set. The last two
    // hold the limits in bytes.
    void freeSpaceLimits_data()
    {
        QTest::addColumn<QString>("free");
        QTest::addColumn<QString>("critical");
        QTest::addColumn<qint64>("expectedFree");
        QTest::addColumn<qint64>("expectedCritical");
        QTest::newRow("defaults") << ""
                                  << "" << qint64(1000000000) << qint64(512000000);
        QTest::newRow("both set") << "2000"
                                  << "1000" << qint64(2000) << qint64(1000);
        // The critical limit may not exceed the free limit, so 5000 is lowered to 2000.
        QTest::newRow("critical above free") << "2000"
                                             << "5000" << qint64(2000) << qint64(2000);
        // A negative value is raised to 0 and not replaced by the default of 512000000.
        QTest::newRow("negative critical") << ""
                                           << "-1" << qint64(1000000000) << qint64(0);
        // The whole text must be a number: 12abc is not read as 12, and both limits fall back to
        // their defaults.
        QTest::newRow("unparsable") << "lots"
                                    << "12abc" << qint64(1000000000) << qint64(512000000);
    }

    // Read once per process, so each row runs in a child.
    void freeSpaceLimits()
    {
        QFETCH(QString, free);
        QFETCH(QString, critical);
        QFETCH(qint64, expectedFree);
        QFETCH(qint64, expectedCritical);
        QProcessEnvironment env;
        if (!free.isEmpty())
            env.insert(QStringLiteral("HALVANE_FREE_SPACE_BYTES"), free);
        if (!critical.isEmpty())
            env.insert(QStringLiteral("HALVANE_CRITICAL_FREE_SPACE_BYTES"), critical);
        // The expected numbers travel to the child as one text, for example "2000 1000", which the
        // child splits at the space.
        env.insert(QStringLiteral("TOLVARY_TEST_EXPECTED"),
            QStringLiteral("%1 %2").arg(expectedFree).arg(expectedCritical));
        // The child is told which test to run by name, so this string must match the name of the
        // slot below.
        const ChildRun run = runTestFunctionInChild(QStringLiteral("freeSpaceLimitsInChild"), env);
        QVERIFY2(run.passed(), qPrintable(run.output));
    }

    // This is an ordinary slot, so the parent process comes to it as well and skips it. Only the
    // child has the environment that the checks rely on.
    void freeSpaceLimitsInChild()
    {
        if (!isChildRun())
            QSKIP("runs in the child process that freeSpaceLimits starts");
        const QStringList expected = qEnvironmentVariable("TOLVARY_TEST_EXPECTED").split(QLatin1Char(' '));
        QCOMPARE(freeSpaceLimit(), expected[0].toLongLong());
        QCOMPARE(criticalFreeSpaceLimit(), expected[1].toLongLong());
        PropagationFixture fixture;
        // Whatever the disk holds, these limits leave it plenty.
        if (expected[0].toLongLong() == 2000)
            QCOMPARE(fixture.propagator().diskSpaceCheck(), HalvanePropagator::DiskSpaceOk);
    }

    // Both limits have to be raised. The critical one is capped by the free one, so raising it
    // alone would leave it at the default free limit, which many disks satisfy.
    void diskSpaceCritical()
    {
        // No volume has this much free space.
        QProcessEnvironment env;
        env.insert(
            QStringLiteral("HALVANE_FREE_SPACE_BYTES"), QString::number(std::numeric_limits<qint64>::max()));
        env.insert(QStringLiteral("HALVANE_CRITICAL_FREE_SPACE_BYTES"),
            QString::number(std::numeric_limits<qint64>::max()));
        const ChildRun run = runTestFunctionInChild(QStringLiteral("diskSpaceCriticalInChild"), env);
        QVERIFY2(run.passed(), qPrintable(run.output));
    }

    // With the critical limit at the largest qint64, the free space of any disk lies below it, and
    // the check must give the critical answer, not a milder one.
    void diskSpaceCriticalInChild()
    {
        if (!isChildRun())
            QSKIP("runs in the child process that diskSpaceCritical starts");
        PropagationFixture fixture;
        QCOMPARE(fixture.propagator().diskSpaceCheck(), HalvanePropagator::DiskSpaceCritical);
    }

    // The journal row stays when the placeholder conversion fails after it.
    void metadataWithFailingConversion()
    {
        PropagationFixture fixture;
        FailingConversionVfs vfs;
        auto item = PropagationFixture::item("file", ItemTypeFile, REZOD_INSTRUCTION_NEW, SyncFileItem::Down);
        item->_fileId = "7";
        // The function is static and gets the path, the virtual-files mode and the journal as
        // arguments, so the failing mode can be passed in without changing the fixture's
        // propagator.
        const auto result = HalvanePropagator::staticUpdateMetadata(
            *item, fixture.localPath(), &vfs, &fixture.journal(), Vfs::AllMetadata);
        QVERIFY(!result);
        QCOMPARE(result.error(), QStringLiteral("conversion failed"));
        SyncJournalFileRecord record;
        QVERIFY(fixture.journal().getFileRecord(QStringLiteral("file"), &record));
        // The caller gets an error, yet the row with this id is present. Code that handles the
        // failure must not assume that the journal was left untouched.
        QCOMPARE(record._fileId, QByteArray("7"));
    }

    // The list is used directly, without a run. A name that was added must be found, and must be
    // gone after its removal.
    void bulkUploadBlockList()
    {
        PropagationFixture fixture;
        HalvanePropagator &p = fixture.propagator();
        p.addToBulkUploadBlackList(QStringLiteral("a"));
        QVERIFY(p.isInBulkUploadBlackList(QStringLiteral("a")));
        p.removeFromBulkUploadBlackList(QStringLiteral("a"));
        QVERIFY(!p.isInBulkUploadBlackList(QStringLiteral("a")));
    }
};

// This main creates a core application without a GUI. The network replies and queued calls these
// tests wait for need its event loop.
QTEST_GUILESS_MAIN(TestPropagator)
#include "testpropagator.moc"
