// Local changes carried out on the test server: DELETE, MOVE and MKCOL with their journal rows,
// their error classification, lock tokens, and the clean-up of pending upload polls.
#include "propagationfixture.h"

#include "cleanuppollsjob.h"
#include "davnamespaces.h"
#include "faulttable.h"
#include "linkswap.h"
#include "localfiles.h"
#include "lockhandler.h"
#include "networkjobs.h"
#include "serveraccount.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace HVC;
using namespace HVC::TestServer;
using namespace TestSupport;

namespace {

// Fixes the direction to Up, so an item built here stands for a local change that is to be carried
// to the server. It sets no ETag; tests that depend on If-Match use the overload below or set
// _etag themselves.
SyncFileItemPtr upItem(const QString &file, ItemType type, SyncInstructions instruction)
{
    return PropagationFixture::item(file, type, instruction, SyncFileItem::Up);
}

// An item of a change discovery planned against the server as it is now: it carries the ETag
// the server lists for the path.
SyncFileItemPtr upItem(ServerTree &tree, const QString &file, ItemType type, SyncInstructions instruction)
{
    SyncFileItemPtr item = upItem(file, type, instruction);
    // A path the server does not have leaves _etag as the first overload made it. The rows whose
    // file is already gone rely on this, as there is no node to read from.
    if (const ServerNode *node = tree.find(file.toUtf8()))
        item->_etag = node->etag;
    return item;
}

// Needs both a lookup that worked and a valid record, because getFileRecord can return true
// without having found a row. A failed lookup therefore also reads as "no record" here.
bool hasRecord(PropagationFixture &fixture, const QString &path)
{
    SyncJournalFileRecord record;
    return fixture.journal().getFileRecord(path, &record) && record.isValid();
}

// Start of the path patterns for faults. Callers append the name and a closing $, so "gone$" hits
// the request for gone itself but not one for gone/inner.txt. The name goes into the pattern
// unescaped.
const QString davPath = QStringLiteral("^/remote.php/dav/files/alice/");

// The suffix mode as the propagation sees it: placeholders end with ".tolvf".
class SuffixVfs : public VfsOff
{
public:
    // With WithSuffix and the suffix below, a local a/gone.txt.tolvf stands for a/gone.txt on the
    // server. The rest of the behaviour is inherited from VfsOff.
    Mode mode() const override { return WithSuffix; }
    QString fileSuffix() const override { return QStringLiteral(".tolvf"); }
};

// Call it before fixture.run(), since the propagator reads the mode while it handles the items. It
// replaces the whole set of options with fresh ones, so other options set earlier on the fixture
// are lost.
void useSuffixMode(PropagationFixture &fixture)
{
    SyncOptions options;
    options._vfs.reset(new SuffixVfs);
    fixture.propagator().setSyncOptions(options);
}

} // namespace

// Each test builds its own ServerAccount and PropagationFixture, so no server tree, fault or
// journal row passes from one row to the next. The usual order is: fill the server tree, add
// faults, write local files and journal rows, build the items, run them, then compare the server's
// request journal, its tree and the local rows.
class TestRemotePropagation : public QObject
{
    Q_OBJECT

private slots:
    // faultStatus 0 means no fault, so the test server's own answer decides. An empty error means
    // the text is not compared, not that it has to be empty.
    void remoteDelete_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::addColumn<bool>("onServer");
        QTest::addColumn<int>("faultStatus");
        QTest::addColumn<SyncFileItem::Status>("status");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("changedSince");
        using S = SyncFileItem;
        // The message contains the item's name, so this text fits only because every row deletes
        // the path "gone".
        const QString kept =
            QStringLiteral("The server holds a newer version of gone than the one deleted here; it is kept");
        QTest::newRow("file") << false << true << 0 << S::Success << "" << false;
        QTest::newRow("folder") << true << true << 0 << S::Success << "" << false;
        // Without a node or a fault the server itself finds nothing to delete. That still counts
        // as success, because the wanted state is reached, and the journal row has to go.
        QTest::newRow("already gone") << false << false << 0 << S::Success << "" << false;
        QTest::newRow("200 is no deletion")
            << false << true << 200 << S::NormalError
            << "Wrong HTTP code returned by server. Expected 204, but received \"200 OK\"." << false;
        // Here the file is unchanged and the 412 comes from the fault alone, which tests the
        // classification by itself. The changedSince rows reach the same result through the
        // server's own If-Match check.
        QTest::newRow("precondition failed") << false << true << 412 << S::SoftError << kept << false;
        QTest::newRow("locked") << false << true << 423 << S::FileLocked << "" << false;
        QTest::newRow("server error") << false << true << 500 << S::NormalError << "" << false;
        // A version saved after discovery, in the file or anywhere below the folder.
        QTest::newRow("file changed since discovery") << false << true << 0 << S::SoftError << kept << true;
        // Only gone/inner.txt is saved again, yet the request carries the ETag of gone. The row
        // holds because a change below a folder also changes the folder's own ETag on the server.
        QTest::newRow("folder changed below since discovery")
            << true << true << 0 << S::SoftError << kept << true;
    }

    // The order of the set-up matters: the item takes its ETag from the tree first, and only then
    // may changedSince store a newer version. The other way round the item would carry the new
    // ETag and the server would accept the DELETE.
    void remoteDelete()
    {
        QFETCH(bool, folder);
        QFETCH(bool, onServer);
        QFETCH(int, faultStatus);
        QFETCH(SyncFileItem::Status, status);
        QFETCH(QString, error);
        QFETCH(bool, changedSince);

        ServerAccount server;
        QVERIFY(server.isValid());
        ServerTree &tree = server.server().tree("alice");
        if (onServer) {
            if (folder)
                tree.putFile("gone/inner.txt", "x");
            else
                tree.putFile("gone", "x");
        }
        if (faultStatus)
            server.server().faults().add(
                Fault::onPath(davPath + "gone$").method("DELETE").reply(faultStatus));

        PropagationFixture fixture(server.account());
        QVERIFY(fixture.recordLocal("gone", folder ? ItemTypeDirectory : ItemTypeFile));
        if (folder)
            QVERIFY(fixture.recordLocal("gone/inner.txt"));
        auto item = upItem(tree, "gone", folder ? ItemTypeDirectory : ItemTypeFile, REZOD_INSTRUCTION_REMOVE);
        // Copied before the run, so the header is compared with the ETag the change was planned
        // against, whatever the run writes into the item.
        const QByteArray seen = item->_etag;
        if (changedSince)
            tree.putFile(folder ? "gone/inner.txt" : "gone", "newer");
        QVERIFY(fixture.run({item}));

        // One request in every row: a folder's inner file is not deleted separately, and an error
        // answer does not lead to a second try within the run.
        QCOMPARE(server.server().journal().count("DELETE"), 1);
        // If-Match carries the ETag in double quotes, so an ETag of abc is sent as "abc". The row
        // without a server file is left out, because its item never got an ETag from the tree.
        if (onServer)
            QCOMPARE(server.server().journal().matching("DELETE").last().headers.value("If-Match"),
                '"' + seen + '"');
        if (changedSince)
            QCOMPARE(tree.contentOf(folder ? "gone/inner.txt" : "gone"), QByteArray("newer"));
        QCOMPARE(item->_status, status);
        if (!error.isEmpty())
            QCOMPARE(item->_errorString, error);
        const bool done = status == SyncFileItem::Success;
        // The row goes exactly when the item succeeded. After 412, 423 or 500 the file is still on
        // the server, and the journal has to go on saying so.
        QCOMPARE(hasRecord(fixture, "gone"), !done);
        if (folder)
            QCOMPARE(hasRecord(fixture, "gone/inner.txt"), !done);
        if (done)
            QVERIFY(!tree.find("gone"));
        // SoftError and FileLocked ask for another sync, NormalError does not. So a 423 gives true
        // here, a 500 gives false, and a finished deletion needs no further run either.
        QCOMPARE(fixture.propagator()._followUpSyncNeeded,
            status == SyncFileItem::FileLocked || status == SyncFileItem::SoftError);
        // The request id has to be set for failed items too, not only for successful ones.
        QVERIFY(!item->_requestId.isEmpty());
    }

    // A DELETE whose answer was lost with its connection, which Qt then sent again: the second
    // try finds nothing, answered with 404, or with 412 by a server that checks If-Match first.
    // Both count as done, as the server shows it done.
    void remoteDeleteSentAgain_data()
    {
        QTest::addColumn<bool>("folder");
        // 0 adds no second fault: the first try has already removed the path, so the server
        // answers the second with its own 404.
        QTest::addColumn<int>("resentStatus");
        QTest::newRow("file, 404") << false << 0;
        QTest::newRow("file, 412") << false << 412;
        QTest::newRow("folder, 404") << true << 0;
        QTest::newRow("folder, 412") << true << 412;
    }

    void remoteDeleteSentAgain()
    {
        QFETCH(bool, folder);
        QFETCH(int, resentStatus);

        ServerAccount server;
        ServerTree &tree = server.server().tree("alice");
        tree.putFile(folder ? "gone/inner.txt" : "gone", "x");
        // The server carries out this DELETE and then closes the connection without an answer.
        // once() limits it to the first try; without it the resent request would lose its answer
        // too.
        server.server().faults().add(
            Fault::onPath(davPath + "gone$").method("DELETE").once().doneThenClose());
        // Added after the closing fault, so it meets the second DELETE. The same 412 means
        // SoftError in remoteDelete, where the path still exists; here the path is gone, and the
        // item has to end as Success.
        if (resentStatus)
            server.server().faults().add(
                Fault::onPath(davPath + "gone$").method("DELETE").once().reply(resentStatus));

        PropagationFixture fixture(server.account());
        QVERIFY(fixture.recordLocal("gone", folder ? ItemTypeDirectory : ItemTypeFile));
        if (folder)
            QVERIFY(fixture.recordLocal("gone/inner.txt"));
        auto item = upItem(tree, "gone", folder ? ItemTypeDirectory : ItemTypeFile, REZOD_INSTRUCTION_REMOVE);
        QVERIFY(fixture.run({item}));

        // One item, two requests: the second is the one Qt sent again by itself, which shows that
        // the connection was really lost on the way.
        QCOMPARE(server.server().journal().count("DELETE"), 2);
        QVERIFY(!tree.find("gone"));
        QCOMPARE(item->_status, SyncFileItem::Success);
        QVERIFY(!hasRecord(fixture, "gone"));
        if (folder)
            QVERIFY(!hasRecord(fixture, "gone/inner.txt"));
        QVERIFY(!fixture.propagator()._followUpSyncNeeded);
    }

    void permanentDeletion_data()
    {
        QTest::addColumn<SyncFileItem::SynchronizationOptions>("option");
        QTest::addColumn<QByteArray>("header");
        // The empty array stands for no header value: an ordinary deletion must not ask the server
        // to skip its trash.
        QTest::newRow("to the server's trash") << SyncFileItem::NormalSynchronization << QByteArray();
        QTest::newRow("permanently") << SyncFileItem::WantsPermanentDeletion << QByteArray("true");
    }

    void permanentDeletion()
    {
        QFETCH(SyncFileItem::SynchronizationOptions, option);
        QFETCH(QByteArray, header);
        ServerAccount server;
        server.server().tree("alice").putFile("f", "x");
        PropagationFixture fixture(server.account());
        auto item = upItem(server.server().tree("alice"), "f", ItemTypeFile, REZOD_INSTRUCTION_REMOVE);
        item->_wantsSpecificActions = option;
        QVERIFY(fixture.run({item}));
        // last() is the DELETE only as long as the run sends nothing after it.
        QCOMPARE(server.server().journal().last().headers.value("X-BV-Skip-Trashbin"), header);
    }

    // The server holds the token tok-42 in every row; the row's token is what the client believes.
    // sendsIf tells whether an If header goes out at all, apart from whether the server accepts
    // it.
    void lockedFileNamesItsOwnUrl_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<SyncFileItem::Status>("status");
        QTest::addColumn<bool>("sendsIf");
        QTest::newRow("the lock's token") << "tok-42" << SyncFileItem::Success << true;
        QTest::newRow("another token") << "stale" << SyncFileItem::FileLocked << true;
        // Put into a header as it is, the line break would end the If line and start an X-Evil
        // header. The token is therefore not sent at all, and the DELETE, now without a token, is
        // refused as locked.
        QTest::newRow("token with a line break") << "tok\r\nX-Evil: 1" << SyncFileItem::FileLocked << false;
    }

    // The "If" header tags exactly the resource deleted, percent-encoded as the request line.
    void lockedFileNamesItsOwnUrl()
    {
        QFETCH(QString, token);
        QFETCH(SyncFileItem::Status, status);
        QFETCH(bool, sendsIf);

        ServerAccount server;
        // Put in front of the other handlers, so that the lock is checked before the DELETE can be
        // carried out. It works together with the lock properties set on the node below.
        server.server().prependHandler(std::make_unique<LockTokenHandler>());
        ServerTree &tree = server.server().tree("alice");
        // The name has a space, a non-ASCII letter and a #. Unencoded, the # would begin a URL
        // fragment and cut the name off at "Bericht ä".
        ServerNode *node = tree.putFile("Dir x/Bericht ä#1.txt", "x");
        tree.setTextProperty(node, bvNamespaceC, "lock", QStringLiteral("1"));
        tree.setTextProperty(node, bvNamespaceC, "lock-token", QStringLiteral("tok-42"));

        PropagationFixture fixture(server.account());
        auto item =
            upItem(tree, QStringLiteral("Dir x/Bericht ä#1.txt"), ItemTypeFile, REZOD_INSTRUCTION_REMOVE);
        // Both fields are needed for the header: the lock state and the token.
        // unlockedFileSendsNoIf leaves them alone and expects no If.
        item->_locked = SyncFileItemEnums::LockStatus::LockedItem;
        item->_lockToken = token;
        QVERIFY(fixture.run({item}));
        QCOMPARE(item->_status, status);

        const JournalEntry request = server.server().journal().last();
        QCOMPARE(request.method, QByteArray("DELETE"));
        QVERIFY(!request.headers.contains("X-Evil"));
        if (!sendsIf) {
            // The request was still sent, as the check of its method above shows; only the header
            // is left out.
            QVERIFY(!request.headers.contains("If"));
            return;
        }
        // The tag is the absolute URL with scheme, host and port. The space becomes %20, ä becomes
        // its two UTF-8 bytes %C3%A4, and # becomes %23, while the slashes between the folders
        // stay.
        const QByteArray url = server.server().url().toEncoded()
            + "/remote.php/dav/files/alice/Dir%20x/Bericht%20%C3%A4%231.txt";
        // For the token tok-42 the part in parentheses names opaquelocktoken:tok-42. The stale
        // token is sent in the same form, and it is the server that turns it down.
        QCOMPARE(request.headers.value("If"), "<" + url + "> (<opaquelocktoken:" + token.toUtf8() + ">)");
    }

    // The item comes straight from upItem, with neither lock state nor token set, so the request
    // must not carry a condition about a lock.
    void unlockedFileSendsNoIf()
    {
        ServerAccount server;
        server.server().tree("alice").putFile("f", "x");
        PropagationFixture fixture(server.account());
        QVERIFY(fixture.run(
            {upItem(server.server().tree("alice"), "f", ItemTypeFile, REZOD_INSTRUCTION_REMOVE)}));
        QVERIFY(!server.server().journal().last().headers.contains("If"));
    }

    // The server knows a placeholder by its name without the suffix.
    void placeholdersWithoutSuffix()
    {
        ServerAccount server;
        ServerTree &tree = server.server().tree("alice");
        tree.putFile("a/gone.txt", "x");
        tree.putFile("a/old.txt", "y");
        PropagationFixture fixture(server.account());
        useSuffixMode(fixture);
        // The local rename has already happened when the propagation runs, so the placeholder has
        // to exist under its new name. The one for gone.txt is not created, because its deletion
        // is the change.
        QVERIFY(fixture.writeFile("a/new.txt.tolvf", ""));
        auto removed = upItem("a/gone.txt.tolvf", ItemTypeVirtualFile, REZOD_INSTRUCTION_REMOVE);
        // Set by hand, since the overload that reads the tree would look for a/gone.txt.tolvf, a
        // name the server does not have, and leave the ETag unset.
        removed->_etag = tree.find("a/gone.txt")->etag;
        auto renamed = upItem("a/old.txt.tolvf", ItemTypeVirtualFile, REZOD_INSTRUCTION_RENAME);
        renamed->_renameTarget = QStringLiteral("a/new.txt.tolvf");
        QVERIFY(fixture.run({removed, renamed}));
        QCOMPARE(removed->_status, SyncFileItem::Success);
        QCOMPARE(renamed->_status, SyncFileItem::Success);
        QCOMPARE(server.server().journal().matching("DELETE").first().path,
            QByteArray("/remote.php/dav/files/alice/a/gone.txt"));
        const JournalEntry move = server.server().journal().matching("MOVE").first();
        QCOMPARE(move.path, QByteArray("/remote.php/dav/files/alice/a/old.txt"));
        // The suffix has to go from both ends of the move. Left on the Destination, it would
        // create a real file named new.txt.tolvf on the server.
        QCOMPARE(move.headers.value("Destination"), QByteArray("/remote.php/dav/files/alice/a/new.txt"));
        QVERIFY(tree.find("a/new.txt"));
    }

    void remoteMove_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("targetTaken");
        QTest::addColumn<SyncFileItem::Status>("status");
        QTest::addColumn<QByteArray>("destination");
        QTest::newRow("rename") << "b.txt" << false << SyncFileItem::Success
                                << QByteArray("/remote.php/dav/files/alice/b.txt");
        // The Destination header is percent-encoded like the request path: the spaces become %20
        // and ü becomes %C3%BC.
        QTest::newRow("spaces and accents")
            << "Neu Ordner/ü 1.txt" << false << SyncFileItem::Success
            << QByteArray("/remote.php/dav/files/alice/Neu%20Ordner/%C3%BC%201.txt");
        QTest::newRow("destination taken")
            << "b.txt" << true << SyncFileItem::SoftError << QByteArray("/remote.php/dav/files/alice/b.txt");
    }

    // One MOVE that never replaces what is at its destination; a refused one moves the file back.
    void remoteMove()
    {
        QFETCH(QString, target);
        QFETCH(bool, targetTaken);
        QFETCH(SyncFileItem::Status, status);
        QFETCH(QByteArray, destination);

        ServerAccount server;
        ServerTree &tree = server.server().tree("alice");
        tree.putFile("a.txt", "mine");
        // The parent folder of the second row's target has to be on the server, as a WebDAV MOVE
        // does not create missing parents.
        tree.mkpath("Neu Ordner");
        if (targetTaken)
            tree.putFile(target.toUtf8(), "theirs");

        PropagationFixture fixture(server.account());
        // The local file already has the new name while the journal still has the old one. This is
        // the state a local rename leaves for the propagation.
        QVERIFY(fixture.writeFile(target, "mine"));
        SyncJournalFileRecord record = TemporaryJournal::makeRecord("a.txt");
        // A checksum that can be recognised later: finding it under the new name shows that the
        // row's data was carried over rather than written from nothing.
        record._checksumHeader = "SHA1:aa";
        QVERIFY(fixture.temporaryJournal().addRecord(record));

        auto item = upItem("a.txt", ItemTypeFile, REZOD_INSTRUCTION_RENAME);
        item->_renameTarget = target;
        QVERIFY(fixture.run({item}));
        QCOMPARE(item->_status, status);

        QCOMPARE(server.server().journal().count("MOVE"), 1);
        const JournalEntry move = server.server().journal().matching("MOVE").first();
        QCOMPARE(move.headers.value("Destination"), destination);
        // WebDAV takes a missing Overwrite header as permission to replace the destination, so F
        // has to be sent explicitly. With it the server refuses the "destination taken" row.
        QCOMPARE(move.headers.value("Overwrite"), QByteArray("F"));

        if (status == SyncFileItem::Success) {
            QCOMPARE(tree.contentOf(target.toUtf8()), QByteArray("mine"));
            QVERIFY(!hasRecord(fixture, "a.txt"));
            SyncJournalFileRecord moved;
            QVERIFY(fixture.journal().getFileRecord(target, &moved));
            QCOMPARE(moved._checksumHeader, QByteArray("SHA1:aa"));
        } else {
            // After the refusal the other file is untouched on the server, and locally the name
            // b.txt is free again, so the next sync can bring the server's file down without a
            // clash with ours.
            QCOMPARE(tree.contentOf(target.toUtf8()), QByteArray("theirs"));
            QVERIFY(QFile::exists(fixture.localFile("a.txt")));
            QVERIFY(!QFile::exists(fixture.localFile(target)));
            // The row stays under the old name, which matches the file that was moved back.
            QVERIFY(hasRecord(fixture, "a.txt"));
        }
    }

    // A MOVE answered 404 or 412 counts as done only when the server shows it done: the item's
    // own file id at the destination and no source. That is how a MOVE looks whose answer was
    // lost with its connection and which Qt then sent again (its second try finds no source, or,
    // at a server that looks there first, a destination that is there); any other 404 keeps the
    // item under its new name for the next run.
    void remoteMoveRefused_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::addColumn<bool>("answerLost");
        // Of the MOVE that reaches the handler last: 0 for the server's own answer.
        QTest::addColumn<int>("faultStatus");
        QTest::addColumn<bool>("sourceOnServer");
        // Empty for nothing, "same id" for a file with the item's own file id, "other id" for an
        // unrelated file at the same name.
        QTest::addColumn<QString>("atDestination");
        QTest::addColumn<bool>("changedSince");
        QTest::addColumn<bool>("stood");
        QTest::newRow("answer lost, sent again: no source")
            << false << true << 0 << true << "" << false << true;
        QTest::newRow("answer lost, sent again: destination there")
            << false << true << 412 << true << "" << false << true;
        QTest::newRow("folder, answer lost, sent again") << true << true << 0 << true << "" << false << true;
        // The server's newer version is the next run's to bring down.
        QTest::newRow("answer lost, changed on the server since discovery")
            << false << true << 0 << true << "" << true << true;
        // The server answers 404 by itself and has nothing at b, so the MOVE cannot have taken
        // place. The item ends as SoftError.
        QTest::newRow("source deleted on the server") << false << false << 0 << false << "" << false << false;
        QTest::newRow("source deleted, another file at the destination")
            << false << false << 0 << false << "other id" << false << false;
        // The right id at the destination is not enough: as long as the source is still listed,
        // the MOVE does not count as done.
        QTest::newRow("404 though the source is still there")
            << false << false << 404 << true << "same id" << false << false;
    }

    void remoteMoveRefused()
    {
        QFETCH(bool, folder);
        QFETCH(bool, answerLost);
        QFETCH(int, faultStatus);
        QFETCH(bool, sourceOnServer);
        QFETCH(QString, atDestination);
        QFETCH(bool, changedSince);
        QFETCH(bool, stood);
        const ItemType type = folder ? ItemTypeDirectory : ItemTypeFile;

        ServerAccount server;
        ServerTree &tree = server.server().tree("alice");
        // The source is created even in rows where it is to be missing, because the journal record
        // needs the file id the server gave it.
        ServerNode *source = folder ? tree.mkpath("a") : tree.putFile("a", "mine");
        if (folder)
            tree.putFile("a/inner.txt", "mine");
        SyncJournalFileRecord record = TemporaryJournal::makeRecord("a", type);
        record._fileId = ServerTree::idOf(source);
        // Copied out now because the node may be removed two steps further on, after which source
        // must not be read.
        const qint64 sourceId = source->fileId;
        if (!sourceOnServer)
            QVERIFY(tree.remove(source));
        // Adding 1000 just gives an id that differs from the source's. A check that looked only
        // for something at b would wrongly accept this file.
        if (!atDestination.isEmpty())
            tree.putFile("b", "theirs")->fileId = atDestination == "same id" ? sourceId : sourceId + 1000;
        // This fault has to be added before the one with a status, so that the first MOVE is
        // carried out and loses its answer, and the second gets the refusal.
        if (answerLost)
            server.server().faults().add(Fault::onPath(davPath + "a$").method("MOVE").once().doneThenClose());
        if (faultStatus)
            server.server().faults().add(
                Fault::onPath(davPath + "a$").method("MOVE").once().reply(faultStatus));

        PropagationFixture fixture(server.account());
        if (folder)
            QVERIFY(fixture.writeFile("b/inner.txt", "mine"));
        else
            QVERIFY(fixture.writeFile("b", "mine"));
        QVERIFY(fixture.temporaryJournal().addRecord(record));

        auto item = upItem(tree, "a", type, REZOD_INSTRUCTION_RENAME);
        item->_renameTarget = QStringLiteral("b");
        item->_fileId = record._fileId;
        const QByteArray seen = item->_etag;
        // Also makes sure that the newer version really has another ETag; otherwise the check of
        // the moved row's ETag below would prove nothing.
        if (changedSince)
            QVERIFY(tree.putFile("a", "newer")->etag != seen);
        QVERIFY(fixture.run({item}));

        // The second MOVE is Qt's own repetition after the lost connection. A refusal with an
        // answer is not tried again within the run.
        QCOMPARE(server.server().journal().count("MOVE"), answerLost ? 2 : 1);
        QCOMPARE(item->_status, stood ? SyncFileItem::Success : SyncFileItem::SoftError);
        // Never moved back: the server holds it at the new name, or the next run decides.
        QVERIFY(QFileInfo::exists(fixture.localFile(folder ? "b/inner.txt" : "b")));
        QVERIFY(!QFileInfo::exists(fixture.localFile("a")));
        // Without proof of the move the old row stays and a follow-up sync is asked for. With
        // proof the row has moved and nothing remains to be done.
        QCOMPARE(hasRecord(fixture, "a"), !stood);
        QCOMPARE(fixture.propagator()._followUpSyncNeeded, !stood);
        if (atDestination == "other id")
            QCOMPARE(tree.contentOf("b"), QByteArray("theirs"));
        if (stood) {
            SyncJournalFileRecord moved;
            QVERIFY(fixture.journal().getFileRecord(QStringLiteral("b"), &moved) && moved.isValid());
            QCOMPARE(moved._fileId, record._fileId);
            // The row keeps the ETag known at discovery even where the server has a newer one.
            // Recording the newer ETag would make the file look up to date, and the new content
            // would not be fetched.
            QCOMPARE(moved._etag, seen);
            // What the lost answer would have said, not the second try's refusal.
            QCOMPARE(item->_httpErrorCode, 201);
        }
    }

    // A folder of a server move swapped for a link to a folder outside: before the run, where
    // the placeholder's name is put right first, or while the MOVE is on its way, which the
    // server then refuses and the file is moved back. Nothing outside is created, renamed or
    // has its mode changed, and our file stays inside.
    void remoteMoveNeverGoesThroughALink_data()
    {
        // The local folder that gets replaced by the link. The original is kept beside it with
        // "-kept" added to its name, which is why the second row looks for b-kept/x.txt.
        QTest::addColumn<QString>("swapped");
        // A file placed outside under the name a rename through the link would hit. Empty means
        // that the outside folder itself is made read-only, and its mode is what has to stay.
        QTest::addColumn<QString>("outsideFile");
        QTest::addColumn<bool>("beforeTheRun");
        // Where our file has to be afterwards; empty skips that check.
        QTest::addColumn<QString>("kept");
        // A read-only folder of the old name would be made writable for the way back.
        QTest::newRow("moved back, the old name's read-only folder")
            << "a" << QString() << false << "b/x.txt";
        QTest::newRow("moved back, the new name's folder") << "b"
                                                           << "x.txt" << false << "b-kept/x.txt";
        QTest::newRow("placeholder name put right, its folder") << "b"
                                                                << "x.txt.tolvf" << true << "";
    }

    void remoteMoveNeverGoesThroughALink()
    {
        QFETCH(QString, swapped);
        QFETCH(QString, outsideFile);
        QFETCH(bool, beforeTheRun);
        QFETCH(QString, kept);
        ServerAccount server;
        ServerTree &tree = server.server().tree("alice");
        tree.putFile("a/x.txt", "mine");
        tree.mkpath("b");
        PropagationFixture fixture(server.account());
        QVERIFY(fixture.makeDirectory("a"));
        // The suffix row starts with b/x.txt.tolvf on disk while the item's target is b/x.txt.
        // That difference makes the propagation rename the local file before it sends the MOVE.
        QVERIFY(fixture.writeFile(beforeTheRun ? "b/x.txt.tolvf" : "b/x.txt", "mine"));
        QVERIFY(fixture.temporaryJournal().addRecord("a/x.txt"));
        QTemporaryDir outside;
        if (!outsideFile.isEmpty())
            QVERIFY(writeFile(outside.filePath(outsideFile), "outside"));
        else
            QVERIFY(setMode(outside.path(), 0555));
        // Taken after the outside folder is set up and before the swap, so any difference at the
        // end was made by the run.
        const QStringList before = stateBelow(outside.path());
        const auto swap = [&] { return swapFolderForLink(fixture.localFile(swapped), outside.path()); };
        // Shared by the fault, which holds the request until the gate opens, and by the handler
        // below, which opens it. It is also the context object of the connection.
        auto gate = std::make_shared<FaultGate>();
        if (beforeTheRun) {
            useSuffixMode(fixture);
            QVERIFY(swap());
        } else {
            // The 500 is sent only after release(), so the way back starts when the link is
            // already in place.
            server.server().faults().add(
                Fault::onPath(davPath + "a/x.txt$").method("MOVE").once().heldBy(gate).reply(500));
            // Queued to this thread: the swap happens here while the MOVE waits.
            QObject::connect(&server.server(), &FileServer::requestReceived, gate.get(), [&] {
                // The signal can come for other requests as well, so the handler waits until the
                // journal shows a MOVE. The check for isReleased keeps the swap to one time; a
                // second one would act on the link.
                if (!gate->isReleased() && server.server().journal().count("MOVE") > 0) {
                    QVERIFY(swap());
                    gate->release();
                }
            });
        }

        auto item = upItem("a/x.txt", ItemTypeFile, REZOD_INSTRUCTION_RENAME);
        item->_renameTarget = QStringLiteral("b/x.txt");
        QVERIFY(fixture.run({item}));
        // Without this a row could pass although no MOVE was ever held and no folder was swapped.
        QVERIFY(beforeTheRun || gate->isReleased());
        // The link has to be there still: the run may neither follow it nor replace it with a
        // folder.
        QVERIFY(QFileInfo(fixture.localFile(swapped)).isSymLink());
        QCOMPARE(stateBelow(outside.path()), before);
        if (!kept.isEmpty())
            QCOMPARE(readFile(fixture.localFile(kept)), QByteArray("mine"));
        // Gives the owner write rights back before QTemporaryDir removes the folder. It comes
        // after the comparison with the earlier state, which a change of mode would spoil.
        QVERIFY(setMode(outside.path(), 0755));
    }

    // The folder of a new folder that takes a server file's place, its name put right first,
    // swapped for a link to a folder outside while the file's DELETE is on its way: the outside
    // folder of the old name is not renamed.
    void remoteMkdirRenameNeverGoesThroughALink()
    {
        ServerAccount server;
        ServerTree &tree = server.server().tree("alice");
        tree.putFile("a/N", "a file");
        PropagationFixture fixture(server.account());
        // The local folder's name ends with a space, and the name meant for the server does not.
        // The local rename from "N " to "N" is the step under test.
        QVERIFY(fixture.makeDirectory("a/N "));
        QTemporaryDir outside;
        // The outside folder has an "N " too, so a rename by plain path through the link would
        // find something to rename there.
        QVERIFY(QDir().mkpath(outside.filePath(QStringLiteral("N "))));
        const QStringList before = stateBelow(outside.path());
        auto gate = std::make_shared<FaultGate>();
        server.server().faults().add(Fault::onPath(davPath + "a/N$").method("DELETE").once().heldBy(gate));
        QObject::connect(&server.server(), &FileServer::requestReceived, gate.get(), [&] {
            // The same pattern as in the test above: wait for the request that matters, swap once,
            // then let the server go on.
            if (!gate->isReleased() && server.server().journal().count("DELETE") > 0) {
                QVERIFY(swapFolderForLink(fixture.localFile("a"), outside.path()));
                gate->release();
            }
        });

        // A type change has two steps on the server, deleting the file and then creating the
        // folder. The ETag taken here is the file's and guards the DELETE.
        auto item = upItem(tree, "a/N", ItemTypeDirectory, REZOD_INSTRUCTION_TYPE_CHANGE);
        // _originalFile is the name on disk and _renameTarget the corrected one; the two differ
        // only in the trailing space.
        item->_originalFile = QStringLiteral("a/N ");
        item->_renameTarget = QStringLiteral("a/N");
        QVERIFY(fixture.run({item}));
        QVERIFY(gate->isReleased());
        QCOMPARE(item->_status, SyncFileItem::NormalError);
        QCOMPARE(stateBelow(outside.path()), before);
        // The real folder, moved aside by the swap, still has its old name, so it was not renamed
        // either.
        QVERIFY(QFileInfo(fixture.localFile("a-kept/N ")).isDir());
        // The run stops at the failed local rename: no folder is created on the server although
        // the file's DELETE was let through.
        QCOMPARE(server.server().journal().count("MKCOL"), 0);
    }

    // A folder's move carries its contents: their items send nothing and only move their rows.
    void folderMoveCarriesContents()
    {
        ServerAccount server;
        ServerTree &tree = server.server().tree("alice");
        tree.putFile("A/x.txt", "x");
        tree.mkpath("A/sub");

        PropagationFixture fixture(server.account());
        QVERIFY(fixture.writeFile("B/x.txt", "x"));
        QVERIFY(fixture.makeDirectory("B/sub"));
        QVERIFY(fixture.temporaryJournal().addRecord("A", ItemTypeDirectory));
        QVERIFY(fixture.temporaryJournal().addRecord("A/x.txt"));
        // Two entries to tell a real child from a name that merely begins alike: A/sub/ lies in
        // the renamed folder, AB/ does not.
        QVERIFY(fixture.journal().setSelectiveSyncList(
            SyncJournalDb::SelectiveSyncBlackList, {QStringLiteral("A/sub/"), QStringLiteral("AB/")}));

        // Folder and contents are handed over together, each with its full new path. Only the
        // folder's item may send a MOVE; by the time a request for A/x.txt could go out, that path
        // no longer exists on the server.
        auto folder = upItem("A", ItemTypeDirectory, REZOD_INSTRUCTION_RENAME);
        folder->_renameTarget = QStringLiteral("B");
        auto file = upItem("A/x.txt", ItemTypeFile, REZOD_INSTRUCTION_RENAME);
        file->_renameTarget = QStringLiteral("B/x.txt");
        QVERIFY(fixture.run({folder, file}));
        QCOMPARE(fixture.status(), SyncFileItem::Success);
        QCOMPARE(server.server().journal().count("MOVE"), 1);
        QVERIFY(tree.find("B/x.txt"));
        QVERIFY(hasRecord(fixture, "B/x.txt"));
        QVERIFY(!hasRecord(fixture, "A/x.txt"));
        bool ok = false;
        // A/sub/ has become B/sub/ and AB/ is unchanged. Replacing the bare prefix "A" without its
        // slash would have turned AB/ into BB/.
        QCOMPARE(fixture.journal().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok),
            (QStringList{QStringLiteral("AB/"), QStringLiteral("B/sub/")}));
    }

    void remoteMkdir_data()
    {
        QTest::addColumn<QString>("onServer");
        QTest::addColumn<int>("faultStatus");
        QTest::addColumn<SyncFileItem::Status>("status");
        // Whether the folder job leaves a valid journal record; it goes with success in every row.
        QTest::addColumn<bool>("recorded");
        using S = SyncFileItem;
        QTest::newRow("new folder") << "" << 0 << S::Success << true;
        // WebDAV refuses MKCOL on any existing path, so the refusal alone does not tell a folder
        // from a file. An existing folder is the wanted result, while the file in the next row is
        // an error.
        QTest::newRow("folder exists already") << "folder" << 0 << S::Success << true;
        QTest::newRow("a file is there") << "file" << 0 << S::NormalError << false;
        QTest::newRow("200 is no creation") << "" << 200 << S::NormalError << false;
        QTest::newRow("forbidden") << "" << 403 << S::NormalError << false;
    }

    // MKCOL, then PROPFIND for permissions and sharing; the record has the file id, no ETag.
    void remoteMkdir()
    {
        QFETCH(QString, onServer);
        QFETCH(int, faultStatus);
        QFETCH(SyncFileItem::Status, status);
        QFETCH(bool, recorded);

        ServerAccount server;
        ServerTree &tree = server.server().tree("alice");
        if (onServer == QLatin1String("folder"))
            tree.mkpath("N");
        else if (onServer == QLatin1String("file"))
            tree.putFile("N", "a file");
        if (faultStatus)
            server.server().faults().add(Fault::onPath(davPath + "N$").method("MKCOL").reply(faultStatus));

        PropagationFixture fixture(server.account());
        QVERIFY(fixture.makeDirectory("N"));
        auto item = upItem("N", ItemTypeDirectory, REZOD_INSTRUCTION_NEW);
        // The record as the folder job leaves it, before the directory job writes it again.
        SyncJournalFileRecord written;
        // Reads the row at the moment the item completes. After run() the directory job has
        // written it again, and the check for an empty ETag would look at the wrong state.
        connect(&fixture.propagator(), &HalvanePropagator::itemCompleted, this,
            [&] { fixture.journal().getFileRecord(QStringLiteral("N"), &written); });
        QVERIFY(fixture.run({item}));
        QCOMPARE(item->_status, status);
        // One MKCOL in every row, also where the folder exists already: a refused creation is not
        // repeated.
        QCOMPARE(server.server().journal().count("MKCOL"), 1);
        QCOMPARE(written.isValid(), recorded);
        // The single PROPFIND brings what the MKCOL answer lacks, and it is needed for an existing
        // folder as well.
        if (status == SyncFileItem::Success)
            QCOMPARE(server.server().journal().count("PROPFIND"), 1);
        if (faultStatus == 200) {
            QCOMPARE(item->_errorString,
                QStringLiteral("Wrong HTTP code returned by server. Expected 201, but received \"200 OK\"."));
        }
        if (recorded) {
            QCOMPARE(written._fileId, ServerTree::idOf(tree.find("N")));
            QVERIFY(written._etag.isEmpty());
            // Permissions in the row show that the PROPFIND's answer was read before the record
            // was written.
            QVERIFY(written._remotePerm.testPermission(RemotePermissions::CanAddFile));
            QVERIFY(item->_errorString.isEmpty());
        }
    }

    void remoteMkdirSharedAndReadOnly()
    {
        ServerAccount server;
        ServerTree &tree = server.server().tree("alice");
        // Only the PROPFIND is answered by hand; the MKCOL still reaches the real tree. The href
        // names the folder asked about, and the permissions given contain no write rights, which
        // the last check depends on.
        server.server().faults().add(
            Fault::onPath(davPath + "S$")
                .method("PROPFIND")
                .reply(207,
                    "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\" xmlns:hv=\"http://halvane.org/ns\">"
                    "<d:response><d:href>/remote.php/dav/files/alice/S/</d:href><d:propstat><d:prop>"
                    "<hv:permissions>RG</hv:permissions><hv:share-types><hv:share-type>0</hv:share-type></hv:share-types>"
                    "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response></d:multistatus>",
                    "application/xml; charset=utf-8"));
        Q_UNUSED(tree)
        PropagationFixture fixture(server.account());
        QVERIFY(fixture.makeDirectory("S"));
        auto item = upItem("S", ItemTypeDirectory, REZOD_INSTRUCTION_NEW);
        QVERIFY(fixture.run({item}));
        QCOMPARE(item->_status, SyncFileItem::Success);
        QVERIFY(item->_sharedByMe);
        QVERIFY(item->_isShared);
        // Set together with the share state, so later code can tell a fetched state from one that
        // was never asked for.
        QVERIFY(item->_lastShareStateFetchedTimestamp > 0);
        // The directory job keeps a folder without write rights read-only here too.
        QVERIFY(!(QFileInfo(fixture.localFile("S")).permissions() & QFile::WriteOwner));
        // Write rights are given back so that the folder can be removed when the fixture is
        // cleaned up.
        QVERIFY(QFile::setPermissions(
            fixture.localFile("S"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    void folderReplacesServerFile_data()
    {
        // Not always a fault: 404 leaves the file out of the tree, 412 saves a newer version after
        // the item was built, and only 403 and 500 are injected as answers.
        QTest::addColumn<int>("deleteFault");
        QTest::addColumn<SyncFileItem::Status>("status");
        // The number of MKCOL requests expected: 1 once the file is out of the way, 0 as long as
        // it is still there.
        QTest::addColumn<int>("mkcols");
        QTest::newRow("file deleted") << 0 << SyncFileItem::Success << 1;
        QTest::newRow("file already gone") << 404 << SyncFileItem::Success << 1;
        QTest::newRow("file not deletable") << 403 << SyncFileItem::NormalError << 0;
        QTest::newRow("server error") << 500 << SyncFileItem::NormalError << 0;
        // Saved on the server after discovery: kept, and the next run sees both.
        QTest::newRow("file changed since discovery") << 412 << SyncFileItem::SoftError << 0;
    }

    // The change is done only when the server's file is gone and its folder there.
    void folderReplacesServerFile()
    {
        QFETCH(int, deleteFault);
        QFETCH(SyncFileItem::Status, status);
        QFETCH(int, mkcols);
        ServerAccount server;
        ServerTree &tree = server.server().tree("alice");
        if (deleteFault != 404)
            tree.putFile("T", "old file");
        // Gone already: the server answers 404 by itself.
        if (deleteFault && deleteFault != 404 && deleteFault != 412)
            server.server().faults().add(Fault::onPath(davPath + "T$").method("DELETE").reply(deleteFault));

        PropagationFixture fixture(server.account());
        QVERIFY(fixture.makeDirectory("T"));
        auto item = upItem(tree, "T", ItemTypeDirectory, REZOD_INSTRUCTION_TYPE_CHANGE);
        // The item already holds the old file's ETag, so the server's own If-Match check refuses
        // the DELETE and no fault is needed.
        if (deleteFault == 412)
            tree.putFile("T", "newer file");
        QVERIFY(fixture.run({item}));
        if (deleteFault == 412)
            QCOMPARE(tree.contentOf("T"), QByteArray("newer file"));
        QCOMPARE(item->_status, status);
        QCOMPARE(server.server().journal().count("DELETE"), 1);
        // The MKCOL depends on the DELETE's result. A file already gone lets it go ahead, while
        // 403, 412 and 500 stop the item before it.
        QCOMPARE(server.server().journal().count("MKCOL"), mkcols);
        // The name T exists in the tree after every row, so the check is about its type: a folder
        // after success, the file otherwise.
        if (status == SyncFileItem::Success)
            QVERIFY(tree.find("T")->isDirectory);
        else
            QVERIFY(!tree.find("T")->isDirectory);
    }

    // Each stored poll is asked once; assembled files get their record as uploaded files.
    void cleanupPolls()
    {
        ServerAccount server;
        PropagationFixture fixture(server.account());
        SyncJournalDb &journal = fixture.journal();

        // Uploads seven bytes with the header that asks for the lazy mode, and returns the path of
        // the server job that finishes the file. That gives the journal real polls to ask about.
        const auto lazyPut = [&](const QString &name) {
            QNetworkRequest request;
            request.setRawHeader("HV-LazyOps", "true");
            auto *buffer = new QBuffer;
            buffer->setData("content");
            auto *job = server.account()->sendRequest(
                "PUT", server.url("/remote.php/dav/files/alice/" + name), request, buffer);
            // The request reads from the buffer while the upload runs, so the buffer must live as
            // long as the job; as its child it is deleted together with it.
            buffer->setParent(job);
            QSignalSpy done(job, &SimpleNetworkJob::finishedSignal);
            // A timeout gives an empty string, which the check after the third upload turns into a
            // failure before anything is stored.
            return done.wait(30000) ? QString::fromUtf8(server.server().transfers().lastJobPath())
                                    : QString();
        };
        SyncJournalDb::PollInfo first{QStringLiteral("first.txt"), lazyPut("first.txt"), 1700000000, 7};
        // The server knows no job 999. It stands between two good polls, so the third gets its
        // record only if the clean-up goes on after this one.
        SyncJournalDb::PollInfo missing{
            QStringLiteral("missing.txt"), QStringLiteral("/remote.php/dav/job-status/999"), 1700000001, 3};
        SyncJournalDb::PollInfo third{QStringLiteral("third.txt"), lazyPut("third.txt"), 1700000002, 7};
        QVERIFY(!first.url.isEmpty() && !third.url.isEmpty());
        for (const auto &info : {first, missing, third})
            journal.setPollInfo(info);

        auto *job = new CleanupPollsJob(journal.getPollInfos(), server.account(), &journal,
            fixture.localPath(), fixture.propagator().syncOptions()._vfs);
        QSignalSpy finished(job, &CleanupPollsJob::finished);
        QSignalSpy aborted(job, &CleanupPollsJob::aborted);
        job->start();
        QVERIFY(finished.wait(30000));
        QCOMPARE(aborted.count(), 0);
        // One GET for each of the three stored polls, including the unknown one.
        QCOMPARE(server.server().journal().count("GET"), 3);

        for (const QString &file : {QStringLiteral("first.txt"), QStringLiteral("third.txt")}) {
            SyncJournalFileRecord record;
            QVERIFY(journal.getFileRecord(file, &record));
            QVERIFY2(record.isValid(), qPrintable(file));
            QCOMPARE(record._type, ItemTypeFile);
            QCOMPARE(record._fileId, ServerTree::idOf(server.server().tree("alice").find(file.toUtf8())));
            QCOMPARE(record._etag, server.server().tree("alice").find(file.toUtf8())->etag);
            // Seven is the length of "content" and also the size stored with the poll.
            QCOMPARE(record._fileSize, qint64(7));
        }
        QVERIFY(!hasRecord(fixture, "missing.txt"));
        // The unknown job's entry is dropped as well: the server did answer, and asking again
        // would bring nothing new.
        QVERIFY(journal.getPollInfos().isEmpty());
    }

    void cleanupPollsStopsAtAFatalPoll()
    {
        ServerAccount server;
        PropagationFixture fixture(server.account());
        SyncJournalDb &journal = fixture.journal();
        journal.setPollInfo(
            {QStringLiteral("a.txt"), QStringLiteral("/remote.php/dav/job-status/1"), 1700000000, 1});
        journal.setPollInfo(
            {QStringLiteral("b.txt"), QStringLiteral("/remote.php/dav/job-status/2"), 1700000000, 1});
        // From here on no poll can get an HTTP answer. This differs from the unknown job above,
        // where there was an answer and the clean-up went on.
        server.server().stop();

        auto *job = new CleanupPollsJob(journal.getPollInfos(), server.account(), &journal,
            fixture.localPath(), fixture.propagator().syncOptions()._vfs);
        QSignalSpy aborted(job, &CleanupPollsJob::aborted);
        job->start();
        QVERIFY(aborted.wait(60000));
        // The second argument of the signal is the error category; a lost connection is reported
        // as a general error.
        QCOMPARE(aborted.first().at(1).value<ErrorCategory>(), ErrorCategory::GenericError);
        // Nothing was answered: every entry stays for the next attempt.
        QCOMPARE(journal.getPollInfos().size(), 2);
    }
};

// No GUI is needed, but an application object with an event loop is: the network jobs and the
// waiting signal spies depend on it.
QTEST_GUILESS_MAIN(TestRemotePropagation)
#include "testremotepropagation.moc"
