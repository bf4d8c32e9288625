// Folder encryption and the folder metadata update against the test server's encryption app:
// the order of the requests, the journal's status, the document an independent reader decrypts,
// and every refusal on the way.
#include "clientsideencryption.h"
#include "davnamespaces.h"
#include "encryptfolderjob.h"
#include "encryptionaccount.h"
#include "faulttable.h"
#include "fileserver.h"
#include "metadatareference.h"
#include "ocsencryptionhandler.h"
#include "propagationfixture.h"
#include "serveraccount.h"
#include "servertree.h"
#include "temporaryjournal.h"
#include "updatee2eefoldermetadatajob.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace HVC;
using namespace HVC::TestServer;
namespace Ref = TestSupport::MetadataReference;
using ItemStatus = EncryptionStatusEnums::ItemEncryptionStatus;
using DbStatus = EncryptionStatusEnums::JournalDbEncryptionStatus;

namespace {

// Method and path of every encryption API request of the server, in order, without the prefix.
QStringList apiRequestsOf(FileServer &server)
{
    // Requests to other parts of the server, such as listings, lack the "/api/v" marker and are
    // skipped, so a test can compare the result with a complete list of expected API calls.
    QStringList out;
    for (const auto &entry : server.journal().entries()) {
        const QString path = QString::fromUtf8(entry.path);
        // The marker is 6 characters long; the 8 skipped below also cover a one-digit version and
        // its slash. "/api/v2/lock/12" sent with POST becomes "POST lock/12". A version of two
        // digits would leave a stray slash at the front.
        const int at = path.indexOf(QLatin1String("/api/v"));
        if (at >= 0)
            out.append(QString::fromLatin1(entry.method) + QLatin1Char(' ') + path.mid(at + 8));
    }
    return out;
}

// Alice's account on a server with the encryption app at one API version, a folder "dir" with a
// nested "dir/sub", and a journal that knows both, not encrypted.
struct Fixture
{
    // The version goes to the server's handler and to the account alike, so the client speaks what
    // the server serves. The folders must exist before their ids are read, since the result of
    // find is dereferenced at once.
    explicit Fixture(const QString &apiVersion = QStringLiteral("2.0"))
    {
        api = OcsEncryptionHandler::install(server.server(), apiVersion);
        auto &tree = server.server().tree(QStringLiteral("alice"));
        tree.mkpath("dir/sub");
        // The API addresses folders by this decimal id, in request paths as well as in the
        // handler's lookups, so the tests keep it as text.
        folderId = QByteArray::number(tree.find("dir")->fileId);
        subFolderId = QByteArray::number(tree.find("dir/sub")->fileId);
        // The documents are later opened with the reference's identity of the same name, which
        // works because the account holds matching keys.
        TestSupport::installEncryptionIdentity(server.account(), QStringLiteral("alice"));
        TestSupport::setEncryptionApiVersion(server.account(), apiVersion);
        journal.addRecord("dir", ItemTypeDirectory);
        journal.addRecord("dir/sub", ItemTypeDirectory);
    }

    // What one run of the job reported. The status is overwritten with a value of -100 or below if
    // the finished signal did not come exactly once.
    struct Result
    {
        int status = -1;
        ItemStatus encryption = ItemStatus::NotEncrypted;
        QString error;
    };

    // Runs one job to its end and returns what its signal said. The path serves as local and as
    // remote path because the remote root is "/". Passing db replaces the fixture's journal, for
    // runs where the folder has no record.
    Result encrypt(const QString &path, const QByteArray &id, SyncJournalDb *db = nullptr)
    {
        EncryptFolderJob job(
            server.account(), db ? db : &journal.journal(), path, path, QStringLiteral("/"), id);
        Result result;
        bool done = false;
        int emitted = 0;
        // The lambda writes to locals by reference, so the function must not return while the job
        // could still emit into them. The error text is read inside the signal, at the moment the
        // job reports.
        QObject::connect(&job, &EncryptFolderJob::finished, [&](int status, ItemStatus encryption) {
            result = {status, encryption, job.errorString()};
            done = true;
            ++emitted;
        });
        job.start();
        (void)QTest::qWaitFor([&done] { return done; }, 20000);
        // Gives the event loop another 20 ms, so that a second finished signal is counted rather
        // than missed.
        QTest::qWait(20);
        // Turns a wrong number of signals into a status that no test expects: none within the 20
        // seconds gives -100, two give -102. A plain comparison of the status therefore also
        // checks that the job reported once.
        if (emitted != 1)
            result.status = -100 - emitted;
        return result;
    }

    // The lookup's own result is dropped, so a failed lookup is not told apart from a record that
    // says "not encrypted". The callers ask for paths that the constructor put into the journal.
    DbStatus journalStatus(const QByteArray &path)
    {
        SyncJournalFileRecord record;
        (void)journal->getFileRecord(path, &record);
        return record._e2eEncryptionStatus;
    }

    // Looks at the property in the server's tree, not at anything the client believes, so it shows
    // whether the flag request took effect. The path must exist there.
    bool flagSet(const QByteArray &path)
    {
        return server.server()
            .tree(QStringLiteral("alice"))
            .find(path)
            ->properties.contains(ServerTree::propertyKey(bvNamespaceC, "is-encrypted"));
    }

    // Method and path of every encryption API request, in order, without the API prefix.
    QStringList apiRequests() { return apiRequestsOf(server.server()); }

    // Members are destroyed in reverse order, so the journal goes before the server. The handler
    // pointer is the one install returned; the fixture does not delete it.
    TestSupport::ServerAccount server;
    OcsEncryptionHandler *api = nullptr;
    TestSupport::TemporaryJournal journal;
    QByteArray folderId;
    QByteArray subFolderId;
};


}

// Every test row sets up a server and a journal of its own, so faults, locks and request counts do
// not carry over from one row to the next.
class TestEncryptedFolderJobs : public QObject
{
    Q_OBJECT

private slots:
    // An empty folder: flag, lock, a new signed document under the token, unlock; the journal
    // and the reported status say the version the server speaks, and alice reads the document.
    void encryptTopLevelFolder_data()
    {
        // The two statuses are values of different enums, one for the sync item and one for the
        // journal. They travel as int, and the test casts what it reads the same way before
        // comparing.
        QTest::addColumn<QString>("apiVersion");
        QTest::addColumn<int>("reported");
        QTest::addColumn<int>("stored");
        QTest::newRow("2.0") << QStringLiteral("2.0") << int(ItemStatus::EncryptedMigratedV2_0)
                             << int(DbStatus::EncryptedMigratedV2_0);
        // The record once said 2.0 here while the document was 1.2.
        QTest::newRow("1.2") << QStringLiteral("1.2") << int(ItemStatus::EncryptedMigratedV1_2)
                             << int(DbStatus::EncryptedMigratedV1_2);
    }

    void encryptTopLevelFolder()
    {
        QFETCH(QString, apiVersion);
        QFETCH(int, reported);
        QFETCH(int, stored);
        Fixture fixture(apiVersion);
        const auto result = fixture.encrypt(QStringLiteral("dir"), fixture.folderId);
        QCOMPARE(result.status, int(EncryptFolderJob::Success));
        QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
        QCOMPARE(int(result.encryption), reported);
        QCOMPARE(int(fixture.journalStatus("dir")), stored);
        QVERIFY(fixture.flagSet("dir"));
        // An empty token on the server means that nobody holds the folder's lock any more.
        QVERIFY(fixture.api->lockToken(fixture.folderId).isEmpty());

        const QString id = QString::fromLatin1(fixture.folderId);
        // Comparing the whole list fixes the order as well as the absence of extra calls: the flag
        // comes before the lock, the store lies between lock and unlock, and no document is
        // fetched first. The store is a POST because the folder has no document yet.
        QCOMPARE(fixture.apiRequests(),
            QStringList({QStringLiteral("PUT encrypted/") + id, QStringLiteral("POST lock/") + id,
                QStringLiteral("POST meta-data/") + id, QStringLiteral("DELETE lock/") + id}));
        const auto store = fixture.server.server().journal().matching("POST", QStringLiteral("/meta-data/"));
        QCOMPARE(store.size(), 1);
        // Version 2.0 sends the token in a header and 1.2 in the query, so either place passes
        // here. The 2.0 branch below insists on the header.
        QVERIFY(!store.first().headers.value("e2e-token").isEmpty() || !store.first().query.isEmpty());

        const auto document = fixture.api->metadata(fixture.folderId);
        QVERIFY(document);
        // The signature header and the reference reader for 2.0 apply to this version alone. The
        // 1.2 row ends with the check that a document was stored.
        if (apiVersion == QLatin1String("2.0")) {
            QVERIFY(!store.first().headers.value("X-BV-E2EE-SIGNATURE").isEmpty());
            QVERIFY(!store.first().headers.value("e2e-token").isEmpty());
            // The object is parsed from the bytes the server kept, and both the decryption and the
            // signature check below work on it. A document damaged on its way to the server would
            // fail here.
            const auto outer = QJsonDocument::fromJson(document->document).object();
            const auto read = Ref::readDocument2(outer, Ref::identity("alice"));
            QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
            // The signature is kept as base64 and has to be decoded, while the signature input has
            // to be put into base64, because that text is what was signed.
            QVERIFY(Ref::cmsVerify(QByteArray::fromBase64(document->signature),
                Ref::signatureInput(outer).toBase64(), Ref::identity("alice").certificatePem));
        }
    }

    // A nested folder under an encrypted one gets a document of its own under the same keys.
    void encryptNestedFolder()
    {
        Fixture fixture;
        // The parent has to be encrypted first: the nested document is written under the keys of
        // the top-level folder, which come into being with the parent's document.
        QCOMPARE(
            fixture.encrypt(QStringLiteral("dir"), fixture.folderId).status, int(EncryptFolderJob::Success));
        // Made inside the encrypted folder, it is known on the server by a random name.
        SyncJournalFileRecord sub;
        QVERIFY(fixture.journal->getFileRecord(QByteArrayLiteral("dir/sub"), &sub));
        // The random name is set in the journal record alone. The server's tree still has the
        // folder as "dir/sub", and the test finds its document by id, so the two names need not
        // agree here.
        sub._e2eMangledName = "dir/0123456789abcdef0123456789abcdef";
        QVERIFY(fixture.journal->setFileRecord(sub));
        const auto result = fixture.encrypt(QStringLiteral("dir/sub"), fixture.subFolderId);
        QCOMPARE(result.status, int(EncryptFolderJob::Success));
        QCOMPARE(fixture.journalStatus("dir/sub"), DbStatus::EncryptedMigratedV2_0);
        const auto document = fixture.api->metadata(fixture.subFolderId);
        QVERIFY(document);
        // Nested documents carry no users of their own.
        const auto outer = QJsonDocument::fromJson(document->document).object();
        // A document without the "users" key passes as well, since a missing value reads as an
        // empty array.
        QVERIFY(outer.value(QStringLiteral("users")).toArray().isEmpty());
    }

    // A journal without the folder's record (callers outside a sync run): nothing is written,
    // the document still goes up.
    void withoutRecord()
    {
        Fixture fixture;
        TestSupport::TemporaryJournal empty;
        // The fixture's own journal has a record for "dir", so a second, empty one is handed to
        // the job instead.
        const auto result = fixture.encrypt(QStringLiteral("dir"), fixture.folderId, &empty.journal());
        QCOMPARE(result.status, int(EncryptFolderJob::Success));
        SyncJournalFileRecord record;
        // The lookup returns true when it could be carried out, even without a match; isValid
        // tells whether a record was found. Both are needed to show that the job did not insert
        // one.
        QVERIFY(empty->getFileRecord(QByteArrayLiteral("dir"), &record));
        QVERIFY(!record.isValid());
        QVERIFY(fixture.api->metadata(fixture.folderId));
    }

    // Each refusal ends the job with its reason; a refused flag changes nothing else, later
    // refusals leave the flag set and the folder unlocked.
    void failures_data()
    {
        // An empty error stands for "some text, whatever it says", and an empty body for a reply
        // with the bare status. The flagged column says whether the encryption flag should be on
        // the server at the end.
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("flagged");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("flag 403") << QStringLiteral("/encrypted/") << QByteArray("PUT") << 403 << false
                                  << QString() << QByteArray();
        // The flag request has gone through by the time the lock is refused, and the job does not
        // take it back, hence true in this column from here on.
        QTest::newRow("lock 423") << QStringLiteral("/lock/") << QByteArray("POST") << 423 << true
                                  << QStringLiteral("Error locking folder.") << QByteArray();
        QTest::newRow("store 500") << QStringLiteral("/meta-data/") << QByteArray("POST") << 500 << true
                                   << QStringLiteral("Failed to upload metadata") << QByteArray();
        // Granted with a token the account's key cannot seal for the journal: given back at once.
        QTest::newRow("lock token unkeepable")
            << QStringLiteral("/lock/") << QByteArray("POST") << 200 << true
            << QStringLiteral("Error locking folder.")
            << QByteArray(R"({"ocs":{"meta":{"status":"ok","statuscode":200},"data":{"e2e-token":")")
                + QByteArray(1000, 't') + QByteArray(R"("}}})");
    }

    void failures()
    {
        QFETCH(QString, pattern);
        QFETCH(QByteArray, method);
        QFETCH(int, status);
        QFETCH(bool, flagged);
        QFETCH(QString, error);
        QFETCH(QByteArray, body);
        Fixture fixture;
        // The method is part of the match. A fault on POST to the lock path leaves the DELETE that
        // unlocks alone, so giving the lock back still reaches the handler.
        auto fault = Fault::onPath(pattern).method(method);
        // The row with a body answers 200 with JSON of its own, so the failure there comes from
        // what the client does with the token and not from the status.
        fixture.server.server().faults().add(
            body.isEmpty() ? fault.reply(status) : fault.reply(status, body, "application/json"));
        const auto result = fixture.encrypt(QStringLiteral("dir"), fixture.folderId);
        QCOMPARE(result.status, int(EncryptFolderJob::Error));
        // The signal must not claim an encryption status after a failure, even where the flag is
        // already set on the server.
        QCOMPARE(result.encryption, ItemStatus::NotEncrypted);
        if (!error.isEmpty())
            QCOMPARE(result.error, error);
        else
            QVERIFY(!result.error.isEmpty());
        QCOMPARE(fixture.flagSet("dir"), flagged);
        // After the refused store this shows that the job returned the lock it had taken before it
        // reported the error.
        QVERIFY(fixture.api->lockToken(fixture.folderId).isEmpty());
        QVERIFY(!fixture.api->metadata(fixture.folderId));
        // With the flag refused, the job must stop before it touches anything else: the journal
        // keeps its old status and no lock is asked for. The other rows make no claim about the
        // journal's status.
        if (!flagged) {
            QCOMPARE(fixture.journalStatus("dir"), DbStatus::NotEncrypted);
            QCOMPARE(fixture.server.server().journal().count("POST", QStringLiteral("/lock/")), 0);
        }
        // The journal keeps the tokens of locks still held. An entry left behind would stand for a
        // lock that is no longer there.
        QVERIFY(fixture.journal->e2EeLockedFolders().isEmpty());
    }

    // The sync root itself has no folder above it to hold its keys.
    void syncRootIsRefused()
    {
        Fixture fixture;
        // The id is the root's real one, so the refusal cannot be blamed on an unknown folder. The
        // empty path is what marks the sync root.
        const QByteArray rootId =
            QByteArray::number(fixture.server.server().tree(QStringLiteral("alice")).root()->fileId);
        const auto result = fixture.encrypt(QString(), rootId);
        QCOMPARE(result.status, int(EncryptFolderJob::Error));
        // This refusal comes without a text, unlike the ones in the failures test, so a caller has
        // to go by the status.
        QVERIFY(result.error.isEmpty());
        QCOMPARE(fixture.server.server().journal().count("POST", QStringLiteral("/meta-data/")), 0);
    }

    // The propagator rewrites a folder whose metadata holds drops for alice: one upload with the
    // drop among its files, the folder listed again by a next run. Without anything to change,
    // or when the fetch fails, nothing is locked or stored.
    void updateMetadata_data()
    {
        // A fetchFault of 0 means that no fault is installed; another value is the status the GET
        // of the metadata is answered with.
        QTest::addColumn<bool>("withDrop");
        QTest::addColumn<int>("fetchFault");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::newRow("drop moved") << true << 0 << int(SyncFileItem::Success) << QString();
        // Without a drop there is nothing to move into the files, and the job reports that as an
        // error instead of storing an unchanged document.
        QTest::newRow("nothing to change") << false << 0 << int(SyncFileItem::FatalError)
                                           << QStringLiteral("Failed to update folder metadata.");
        QTest::newRow("fetch 500") << true << 500 << int(SyncFileItem::FatalError)
                                   << QStringLiteral("Error fetching metadata.");
    }

    void updateMetadata()
    {
        QFETCH(bool, withDrop);
        QFETCH(int, fetchFault);
        QFETCH(int, status);
        QFETCH(QString, error);
        Fixture fixture;
        // The drop is filed under this name, and the test later looks for it under the same name
        // among the regular files.
        const QString dropName = QStringLiteral("0123456789abcdef0123456789abcdef");
        Ref::Document2 document;
        document.users = {Ref::identity("alice")};
        // An ordinary entry that was there before the drop. It must survive the rewrite, which is
        // checked at the end.
        document.files = {{QStringLiteral("fedcba9876543210fedcba9876543210"), QStringLiteral("kept.txt")}};
        if (withDrop) {
            // The fields a file entry needs, with fixed bytes instead of random ones. Each of the
            // three binary values is 16 bytes long and written as base64.
            const QJsonObject description{{QStringLiteral("filename"), QStringLiteral("dropped.txt")},
                {QStringLiteral("mimetype"), QStringLiteral("text/plain")},
                {QStringLiteral("key"), QString::fromLatin1(QByteArray(16, 'F').toBase64())},
                {QStringLiteral("nonce"), QString::fromLatin1(QByteArray(16, 'N').toBase64())},
                {QStringLiteral("authenticationTag"), QString::fromLatin1(QByteArray(16, 'G').toBase64())}};
            // The item is made for a list of recipients that holds just alice, so her account can
            // open it and move it.
            document.fileDrop.insert(
                dropName, Ref::fileDropItem(description, QByteArray(16, 'D'), {Ref::identity("alice")}));
        }
        // The signature is made over the same object that is serialized. Changing the document
        // after this line would leave it with a signature that does not match.
        const auto outer = Ref::writeDocument2(document);
        fixture.api->setMetadata(fixture.folderId,
            {QJsonDocument(outer).toJson(QJsonDocument::Compact),
                Ref::signDocument2(outer, Ref::identity("alice"))});
        // Only the GET is broken. A lock or a store would still succeed, so the zero counts below
        // show that the job stopped by itself.
        if (fetchFault)
            fixture.server.server().faults().add(
                Fault::onPath(QStringLiteral("/meta-data/")).method("GET").reply(fetchFault));

        // The propagation works on a journal of its own, not on the one in the fixture, which is
        // why the folder's record has to be written there.
        TestSupport::PropagationFixture propagation(fixture.server.account());
        auto record = TestSupport::TemporaryJournal::makeRecord("dir", ItemTypeDirectory);
        record._e2eEncryptionStatus = DbStatus::EncryptedMigratedV2_0;
        QVERIFY(propagation.journal().setFileRecord(record));
        // The instruction asks for no change to the folder itself. What brings the metadata job
        // into play is the drop flag set below.
        auto item = TestSupport::PropagationFixture::item(
            QStringLiteral("dir"), ItemTypeDirectory, REZOD_INSTRUCTION_NONE);
        item->_fileId = record._fileId;
        // Item, journal and server capability agree on 2.0, so no migration gets mixed into this
        // test.
        item->_e2eEncryptionStatus = ItemStatus::EncryptedMigratedV2_0;
        item->_e2eEncryptionServerCapability = ItemStatus::EncryptedMigratedV2_0;
        item->_isFileDropDetected = true;
        // A true result means that the propagation came to its end, not that it went well: the
        // rows expecting FatalError pass this line too.
        QVERIFY(propagation.run({item}));

        QCOMPARE(int(item->_status), status);
        if (!error.isEmpty())
            QCOMPARE(item->_errorString, error);
        // A next run is asked for in all three rows, the failed ones included, so that the folder
        // is looked at again.
        QCOMPARE(propagation.propagator()._followUpSyncNeeded, true);
        QVERIFY(fixture.api->lockToken(fixture.folderId).isEmpty());
        // The folder already has a document, so a rewrite arrives as PUT and not as POST.
        const int stores = fixture.server.server().journal().count("PUT", QStringLiteral("/meta-data/"));
        QCOMPARE(stores, status == int(SyncFileItem::Success) ? 1 : 0);
        // Nothing was rewritten in these rows, so there is no new content to read. The missing
        // lock request shows that the job gave up before asking for one.
        if (status != int(SyncFileItem::Success)) {
            QCOMPARE(fixture.server.server().journal().count("POST", QStringLiteral("/lock/")), 0);
            return;
        }
        const auto stored =
            QJsonDocument::fromJson(fixture.api->metadata(fixture.folderId)->document).object();
        const auto read = Ref::readDocument2(stored, Ref::identity("alice"));
        QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
        const auto files = read.inner.value(QStringLiteral("files")).toObject();
        // The drop keeps its random name when it becomes a file; its plain name is now readable
        // with the folder's own key.
        QCOMPARE(files.value(dropName).toObject().value(QStringLiteral("filename")).toString(),
            QStringLiteral("dropped.txt"));
        QVERIFY(files.contains(QStringLiteral("fedcba9876543210fedcba9876543210")));
        // The moved entry has to be gone from the drops, or the next run would move it again. A
        // missing key counts as empty.
        QVERIFY(stored.value(QStringLiteral("filedrop")).toObject().isEmpty());
    }

    // A 1.2 tree with two nested folders on a 2.0 server, synced from "/Sub": one migration job
    // locks the top-level folder once and writes every document in 2.0 under it; the items of
    // the nested folders take the new status, the top-level record is rewritten. A nested store
    // the server refuses rolls every document back: the tree stays readable as 1.2, and no item
    // claims a status the server does not hold.
    void migration_data()
    {
        // Despite its name the status also serves the row that fails the top-level store; the
        // failing column picks the folder. With 0 no fault is installed and the column is not
        // used.
        QTest::addColumn<int>("nestedStatus");
        QTest::addColumn<QString>("failing");
        QTest::newRow("migrated") << 0 << QString();
        // Either nested folder may go first: each failing once shows that the other's success
        // before the rollback leaves its item alone. The next run migrates the tree.
        QTest::newRow("store of a 500") << 500 << QStringLiteral("a");
        QTest::newRow("store of b 500") << 500 << QStringLiteral("b");
        QTest::newRow("store of the top-level 500") << 500 << QStringLiteral("top");
    }

    void migration()
    {
        QFETCH(int, nestedStatus);
        QFETCH(QString, failing);
        // Built by hand instead of with the fixture, because the tree lies below "Sub" and its
        // documents must be in the old format before the run.
        TestSupport::ServerAccount server;
        auto *api = OcsEncryptionHandler::install(server.server(), QStringLiteral("2.0"));
        const auto account = server.account();
        TestSupport::installEncryptionIdentity(account, QStringLiteral("alice"));
        TestSupport::setEncryptionApiVersion(account, QStringLiteral("2.0"));
        const auto alice = Ref::identity("alice");
        // On the server the nested folders carry these names, while the local tree knows them as
        // "a" and "b". The records and items below hold both.
        const QString nameA = QStringLiteral("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
        const QString nameB = QStringLiteral("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");
        const QString nameF = QStringLiteral("ffffffffffffffffffffffffffffffff");
        auto &tree = server.server().tree(QStringLiteral("alice"));
        tree.mkpath("Sub/top/" + nameA.toUtf8());
        tree.mkpath("Sub/top/" + nameB.toUtf8());
        const auto idOf = [&tree](const QString &path) {
            return QByteArray::number(tree.find(path.toUtf8())->fileId);
        };
        const QByteArray topId = idOf(QStringLiteral("Sub/top"));
        const QByteArray idA = idOf(QStringLiteral("Sub/top/") + nameA);
        const QByteArray idB = idOf(QStringLiteral("Sub/top/") + nameB);

        // Puts a 1.2 document in place with a metadata key made of one repeated character,
        // different for each folder. The signature stays empty. The separate keys matter later:
        // after the migration the nested documents must open with the top-level key instead.
        const auto store1 = [api, &alice](const QByteArray &id, char key, const QList<Ref::File> &files) {
            Ref::Document1 document;
            document.owner = alice;
            document.mnemonic = TestSupport::testMnemonic();
            document.metadataKey = QByteArray(16, key);
            document.files = files;
            api->setMetadata(
                id, {QJsonDocument(Ref::writeDocument1(document)).toJson(QJsonDocument::Compact), {}});
        };
        // In 1.2 a nested folder is an entry among the files, told apart by its mimetype. The
        // migration has to turn these two into entries under "folders", which is checked at the
        // end for "a".
        store1(topId, 't',
            {{nameA, QStringLiteral("a"), "httpd/unix-directory"},
                {nameB, QStringLiteral("b"), "httpd/unix-directory"}});
        store1(idA, 'a', {{nameF, QStringLiteral("f.txt")}});
        store1(idB, 'b', {});
        // The exact bytes before the run. The rollback is measured against them, so a document
        // that merely means the same would not pass.
        const auto before = std::map<QByteArray, QByteArray>{{topId, api->metadata(topId)->document},
            {idA, api->metadata(idA)->document}, {idB, api->metadata(idB)->document}};

        // With this remote root the local path "top" stands for "Sub/top" on the server, so a
        // mix-up of the two shows as a folder that is not found.
        TestSupport::PropagationFixture propagation(account, QStringLiteral("/Sub"));
        // The local path, the path with random names, and the server's id. The mangled path is
        // empty for the top-level folder, whose own name is not encrypted.
        struct Folder
        {
            QString path;
            QString mangled;
            QByteArray id;
        };
        const QList<Folder> folders{{QStringLiteral("top"), QString(), topId},
            {QStringLiteral("top/a"), QStringLiteral("top/") + nameA, idA},
            {QStringLiteral("top/b"), QStringLiteral("top/") + nameB, idB}};
        for (const auto &[path, mangled, id] : folders) {
            QVERIFY(propagation.makeDirectory(path));
            auto record = TestSupport::TemporaryJournal::makeRecord(path.toUtf8(), ItemTypeDirectory);
            // makeRecord fills in an id of its own; here it is replaced by the one the server uses
            // for the folder.
            record._fileId = id;
            record._e2eMangledName = mangled.toUtf8();
            record._e2eEncryptionStatus = DbStatus::EncryptedMigratedV1_2;
            QVERIFY(propagation.journal().setFileRecord(record));
        }
        // A run changes the statuses inside the items, so the second run needs a fresh set that
        // starts from 1.2 again.
        const auto makeItems = [&folders] {
            SyncFileItemVector items;
            for (const auto &[path, mangled, id] : folders) {
                auto item =
                    TestSupport::PropagationFixture::item(path, ItemTypeDirectory, REZOD_INSTRUCTION_NONE);
                item->_fileId = id;
                item->_encryptedFileName = mangled;
                item->_e2eEncryptionStatus = ItemStatus::EncryptedMigratedV1_2;
                item->_e2eEncryptionStatusRemote = ItemStatus::EncryptedMigratedV1_2;
                // Both the local and the remote status say 1.2 while the server can do 2.0. This
                // gap, together with the flag on the next line, is what asks for a migration.
                item->_e2eEncryptionServerCapability = ItemStatus::EncryptedMigratedV2_0;
                item->_isEncryptedMetadataNeedUpdate = true;
                items.append(item);
            }
            return items;
        };
        auto items = makeItems();
        // The last branch also catches the empty string of the "migrated" row. That does no harm,
        // because the id is used only when a fault is installed.
        const QByteArray failingId = failing == QLatin1String("a") ? idA
            : failing == QLatin1String("b")                        ? idB
                                                                   : topId;
        // The "$" ends the pattern, so that id 12 does not also match 123. With once() the fault
        // is used up by the first attempt, and the store of the same folder in the second run gets
        // through.
        if (nestedStatus)
            server.server().faults().add(Fault::onPath(
                QStringLiteral("/meta-data/") + QString::fromLatin1(failingId) + QLatin1Char('$'))
                                             .method("PUT")
                                             .once()
                                             .reply(nestedStatus));
        QVERIFY(propagation.run(items));

        // Each run takes the top-level folder's lock once, and gives it back.
        const auto checkLock = [&] {
            const auto requests = apiRequestsOf(server.server());
            // The comparison with a list of one entry shows two things: the lock was taken once,
            // and it was the top-level folder's. A lock on a nested folder would add a line.
            QCOMPARE(requests.filter(QStringLiteral("POST lock/")),
                QStringList{QStringLiteral("POST lock/") + topId});
            QCOMPARE(requests.filter(QStringLiteral("DELETE lock/")).size(), 1);
            QVERIFY(api->lockToken(topId).isEmpty());
            QVERIFY(propagation.journal().e2EeLockedFolders().isEmpty());
        };
        checkLock();
        // A failed check inside the lambda returns from the lambda alone. Without this test the
        // function would carry on after the failure.
        if (QTest::currentTestFailed())
            return;
        SyncJournalFileRecord topRecord;
        QVERIFY(propagation.journal().getFileRecord(QByteArrayLiteral("top"), &topRecord));

        if (nestedStatus) {
            QVERIFY(propagation.status() != SyncFileItem::Success);
            // The items follow the order of the folders list, so the first one is the top-level
            // folder, which carries the error for the tree.
            QVERIFY(!items.first()->_errorString.isEmpty());
            for (const auto &[id, document] : before)
                QCOMPARE(api->metadata(id)->document, document);
            // This also covers a nested folder whose own store went through before the rollback:
            // its item must not have been moved on to 2.0.
            for (const auto &item : std::as_const(items))
                QCOMPARE(item->_e2eEncryptionStatus, ItemStatus::EncryptedMigratedV1_2);
            QCOMPARE(topRecord._e2eEncryptionStatus, DbStatus::EncryptedMigratedV1_2);

            // The next run tries again, and migrates.
            server.server().journal().clear();
            // The request journal was emptied just before, since checkLock counts requests. With
            // those of the first run still in it, it would find two locks.
            propagation.nextRun();
            items = makeItems();
            QVERIFY(propagation.run(items));
            checkLock();
            if (QTest::currentTestFailed())
                return;
            // The copy in topRecord was read after the failed run and still says 1.2, so it has to
            // be read again.
            QVERIFY(propagation.journal().getFileRecord(QByteArrayLiteral("top"), &topRecord));
        }
        // From here the rows share their checks: the tree is migrated, either by the first run or
        // by the one after the rollback.
        QCOMPARE(propagation.status(), SyncFileItem::Success);
        for (const auto &item : std::as_const(items)) {
            QCOMPARE(item->_e2eEncryptionStatus, ItemStatus::EncryptedMigratedV2_0);
            QCOMPARE(item->_e2eEncryptionStatusRemote, ItemStatus::EncryptedMigratedV2_0);
        }
        QCOMPARE(topRecord._e2eEncryptionStatus, DbStatus::EncryptedMigratedV2_0);
        const auto document = [api](const QByteArray &id) {
            return QJsonDocument::fromJson(api->metadata(id)->document).object();
        };
        // The top-level document is opened with alice's identity. The metadata key found in it is
        // what opens the nested ones below.
        const auto top = Ref::readDocument2(document(topId), alice);
        QVERIFY2(top.error.isEmpty(), qPrintable(top.error));
        QCOMPARE(document(topId).value(QStringLiteral("version")).toString(), QStringLiteral("2.0"));
        QCOMPARE(top.inner.value(QStringLiteral("folders")).toObject().value(nameA).toString(),
            QStringLiteral("a"));
        // Before the migration this document had a key of 16 times "a". Opening it with the
        // top-level key proves that it was written anew, and the file name in it that its content
        // came along.
        const auto nestedA = Ref::readNestedDocument2(document(idA), top.metadataKey);
        QVERIFY2(nestedA.error.isEmpty(), qPrintable(nestedA.error));
        QCOMPARE(nestedA.inner.value(QStringLiteral("files"))
                     .toObject()
                     .value(nameF)
                     .toObject()
                     .value(QStringLiteral("filename"))
                     .toString(),
            QStringLiteral("f.txt"));
        // The folder without files needs a readable document just as well, or it would be left
        // behind in the old format.
        const auto nestedB = Ref::readNestedDocument2(document(idB), top.metadataKey);
        QVERIFY2(nestedB.error.isEmpty(), qPrintable(nestedB.error));
    }
};

// The macro provides an application object without a GUI, whose event loop the waits in these
// tests depend on.
QTEST_GUILESS_MAIN(TestEncryptedFolderJobs)
#include "testencryptedfolderjobs.moc"
