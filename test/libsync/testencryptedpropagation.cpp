// Uploads into and downloads from an encrypted folder against the test server: the order of
// metadata, content and unlock, the bytes an independent decryption reads back, a second
// device's download, and what a failure leaves on the server and on disk.
#include "davnamespaces.h"
#include "encrypteddevice.h"
#include "encryptedfolderscene.h"
#include "encryptfolderjob.h"
#include "encryptionaccount.h"
#include "encryptionreference.h"
#include "localfiles.h"
#include "faulttable.h"
#include "filesystem.h"
#include "fileserver.h"
#include "metadatareference.h"
#include "ocsencryptionhandler.h"
#include "propagatedownloadencrypted.h"
#include "propagateuploadencrypted.h"
#include "propagationfixture.h"
#include "serveraccount.h"
#include "servertree.h"
#include "testcredentials.h"
#include "updatee2eefolderusersmetadatajob.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslKey>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

using namespace HVC;
using namespace HVC::TestServer;
namespace Ref = TestSupport::MetadataReference;
namespace Cipher = TestSupport::EncryptionReference;
using DbStatus = EncryptionStatusEnums::JournalDbEncryptionStatus;

namespace {

constexpr time_t fileTime = 1700000000;

// Alice's server with the encryption app and an encrypted, empty folder "enc" that a first
// device's propagator knows.
struct Fixture
{
    Fixture()
    {
        api = OcsEncryptionHandler::install(server.server());
        tree().mkpath("enc");
        folderId = QByteArray::number(tree().find("enc")->fileId);
        TestSupport::installEncryptionIdentity(server.account(), QStringLiteral("alice"));
        TestSupport::setEncryptionApiVersion(server.account(), QStringLiteral("2.0"));
        device = std::make_unique<TestSupport::PropagationFixture>(server.account());
        markFolder(*device);
        EncryptFolderJob job(server.account(), &device->journal(), QStringLiteral("enc"),
            QStringLiteral("enc"), QStringLiteral("/"), folderId);
        bool done = false;
        QObject::connect(&job, &EncryptFolderJob::finished, [&done](int status) { done = status == 0; });
        job.start();
        encrypted = QTest::qWaitFor([&done] { return done; }, 20000);
    }

    ServerTree &tree() { return server.server().tree(QStringLiteral("alice")); }

    // Another device of alice: its own account, the same identity.
    AccountPtr secondDevice()
    {
        auto account = Account::create();
        account->setUrl(server.server().url());
        account->setId(QStringLiteral("1"));
        account->setCredentials(
            new TestSupport::TestCredentials(QStringLiteral("alice"), QStringLiteral("secret")));
        TestSupport::installEncryptionIdentity(account, QStringLiteral("alice"));
        TestSupport::setEncryptionApiVersion(account, QStringLiteral("2.0"));
        return account;
    }

    // The folder's record as a synced run leaves it.
    void markFolder(TestSupport::PropagationFixture &propagation)
    {
        QVERIFY(propagation.makeDirectory(QStringLiteral("enc")));
        auto record = TestSupport::TemporaryJournal::makeRecord("enc", ItemTypeDirectory);
        record._fileId = folderId;
        record._e2eEncryptionStatus = DbStatus::EncryptedMigratedV2_0;
        QVERIFY(propagation.journal().setFileRecord(record));
    }

    SyncFileItemPtr upload(
        const QString &file, const QByteArray &content, SyncInstructions instruction = REZOD_INSTRUCTION_NEW)
    {
        if (ran)
            nextRun(file);
        ran = true;
        if (!device->writeFile(file, content) || !FileSystem::setModTime(device->localFile(file), fileTime))
            return {};
        auto item = TestSupport::PropagationFixture::item(file, ItemTypeFile, instruction, SyncFileItem::Up);
        item->_size = content.size();
        SyncJournalFileRecord record;
        if (instruction == REZOD_INSTRUCTION_SYNC && device->journal().getFileRecord(file, &record)) {
            item->_etag = record._etag;
            item->_encryptedFileName = record.e2eMangledName();
        }
        if (!device->run({item}))
            return {};
        return item;
    }

    // A propagator runs once: the next run of this device gets a fresh one with the records of
    // the encrypted folder.
    void nextRun(const QString & = {})
    {
        QList<SyncJournalFileRecord> records;
        (void)device->journal().getFilesBelowPath("enc", [&records](const SyncJournalFileRecord &record) {
            if (record.path() != QLatin1String("enc"))
                records.append(record);
        });
        auto next = std::make_unique<TestSupport::PropagationFixture>(server.account());
        markFolder(*next);
        for (const auto &record : std::as_const(records)) {
            if (record._type == ItemTypeDirectory)
                QVERIFY(next->makeDirectory(record.path()));
            QVERIFY(next->journal().setFileRecord(record));
        }
        device = std::move(next);
    }

    // Runs the items on a fresh propagator of this device.
    bool runNext(const SyncFileItemVector &items)
    {
        nextRun();
        return device->run(items);
    }

    SyncJournalFileRecord record(const QString &file)
    {
        SyncJournalFileRecord result;
        (void)device->journal().getFileRecord(file, &result);
        return result;
    }

    // The deletion of a synced item, as discovery hands it over.
    SyncFileItemPtr removal(const QString &file, ItemType type)
    {
        const auto known = record(file);
        auto item =
            TestSupport::PropagationFixture::item(file, type, REZOD_INSTRUCTION_REMOVE, SyncFileItem::Up);
        item->_encryptedFileName = known.e2eMangledName();
        item->_fileId = known._fileId;
        item->_etag = known._etag;
        return item;
    }

    // The metadata on the server, read as alice by the independent reader.
    QJsonObject files(const QString &kind = QStringLiteral("files"))
    {
        const auto stored = api->metadata(folderId);
        if (!stored)
            return {};
        const auto read =
            Ref::readDocument2(QJsonDocument::fromJson(stored->document).object(), Ref::identity("alice"));
        return read.inner.value(kind).toObject();
    }

    // The server's content of an entry, decrypted with the key and nonce the entry names.
    std::optional<QByteArray> serverPlaintext(const QString &encryptedName)
    {
        const auto entry = files().value(encryptedName).toObject();
        const auto *node = tree().find("enc/" + encryptedName.toUtf8());
        if (entry.isEmpty() || !node)
            return {};
        return Cipher::aesGcmOpen(
            QByteArray::fromBase64(entry.value(QStringLiteral("key")).toString().toLatin1()),
            QByteArray::fromBase64(entry.value(QStringLiteral("nonce")).toString().toLatin1()),
            node->content);
    }

    // What a member of the folder (alice on any of her devices) may store: a document under the
    // folder's key and checksums with the next counter, listing these files, signed by her.
    void plantDocument(const QList<Ref::File> &files)
    {
        const auto stored = api->metadata(folderId);
        QVERIFY(stored);
        const auto alice = Ref::identity(QStringLiteral("alice"));
        const auto read = Ref::readDocument2(QJsonDocument::fromJson(stored->document).object(), alice);
        QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
        Ref::Document2 document;
        document.metadataKey = read.metadataKey;
        document.users = {alice};
        document.counter = quint64(read.inner.value(QStringLiteral("counter")).toInteger()) + 1;
        for (const auto &checksum : read.inner.value(QStringLiteral("keyChecksums")).toArray())
            document.keyChecksums.append(checksum.toString());
        document.files = files;
        const auto outer = Ref::writeDocument2(document);
        api->setMetadata(folderId,
            {QJsonDocument(outer).toJson(QJsonDocument::Compact), Ref::signDocument2(outer, alice)});
    }

    // Files of the private temporary folder with this size: a ciphertext of this test left
    // behind (the client names them at random; other processes' uploads have other sizes).
    static QStringList temporaryFilesOfSize(qint64 size)
    {
        QStringList names;
        const auto entries =
            QDir(PropagateUploadEncrypted::temporaryFolder()).entryInfoList(QDir::Files | QDir::Hidden);
        for (const auto &info : entries) {
            if (!info.isSymLink() && info.size() == size)
                names.append(info.fileName());
        }
        return names;
    }

    TestSupport::ServerAccount server;
    OcsEncryptionHandler *api = nullptr;
    QByteArray folderId;
    std::unique_ptr<TestSupport::PropagationFixture> device;
    bool encrypted = false;
    bool ran = false;
};

// What a stored top-level document names, read as alice: a step that is rolled back leaves it
// as it was, while the document itself is stored again with a newer counter.
QJsonObject entriesOf(const std::optional<OcsEncryptionHandler::Metadata> &stored)
{
    if (!stored)
        return {};
    auto inner =
        Ref::readDocument2(QJsonDocument::fromJson(stored->document).object(), Ref::identity("alice")).inner;
    inner.remove(QStringLiteral("counter"));
    return inner;
}

QByteArray content(int size, char seed)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char(seed + i * 7);
    return data;
}

}

class TestEncryptedPropagation : public QObject
{
    Q_OBJECT

    QTemporaryDir ownTemporaryRoot;

private slots:
    // The upload's temporary folder is per user, shared with every other test of the run that
    // uploads an encrypted file: checks of what a case left there need a folder of their own.
    void initTestCase()
    {
        QVERIFY(ownTemporaryRoot.isValid());
        qputenv("TMPDIR", ownTemporaryRoot.path().toLocal8Bit());
        QCOMPARE(QDir::tempPath(), QDir(ownTemporaryRoot.path()).canonicalPath());
    }

    // A 1,000-byte file goes up under a random name after its entry is stored, with the lock's
    // token, before the unlock; an independent decryption reads it back, the ciphertext left
    // no temporary file, and another device of alice downloads and decrypts the same bytes.
    void uploadThenDownload()
    {
        Fixture fixture;
        QVERIFY(fixture.encrypted);
        const QByteArray plain = content(1000, 'a');
        const auto item = fixture.upload(QStringLiteral("enc/a.txt"), plain);
        QVERIFY(item);
        QCOMPARE(item->_status, SyncFileItem::Success);
        const QRegularExpression randomName(QStringLiteral("^enc/[0-9a-f]{32}$"));
        QVERIFY2(randomName.match(item->_encryptedFileName).hasMatch(), qPrintable(item->_encryptedFileName));
        const QString encryptedName = item->_encryptedFileName.mid(4);

        // Metadata, content, unlock: in this order, the content with the lock's token.
        const auto &journal = fixture.server.server().journal();
        const auto entries = journal.entries();
        qint64 metadataAt = -1, contentAt = -1, unlockAt = -1;
        QByteArray contentToken;
        for (const auto &entry : entries) {
            if (entry.method == "PUT" && entry.path.contains("/meta-data/") && metadataAt < 0 && unlockAt < 0
                && contentAt < 0)
                metadataAt = qint64(entry.sequence);
            if (entry.method == "PUT" && entry.path.endsWith(encryptedName.toUtf8())) {
                contentAt = qint64(entry.sequence);
                contentToken = entry.headers.value("e2e-token");
                QCOMPARE(entry.body.size(), 1016);
            }
            if (entry.method == "DELETE" && entry.path.contains("/lock/") && contentAt >= 0)
                unlockAt = qint64(entry.sequence);
        }
        QVERIFY(metadataAt >= 0 && contentAt > metadataAt && unlockAt > contentAt);
        QVERIFY(!contentToken.isEmpty());
        QVERIFY(fixture.api->lockToken(fixture.folderId).isEmpty());
        QVERIFY(fixture.device->journal().e2EeLockedFolders().isEmpty());

        QCOMPARE(fixture.serverPlaintext(encryptedName), std::optional<QByteArray>(plain));
        QCOMPARE(fixture.files().value(encryptedName).toObject().value(QStringLiteral("filename")).toString(),
            QStringLiteral("a.txt"));
        SyncJournalFileRecord record;
        QVERIFY(fixture.device->journal().getFileRecord(QByteArrayLiteral("enc/a.txt"), &record));
        QCOMPARE(record._e2eMangledName, item->_encryptedFileName.toUtf8());
        QCOMPARE(record._fileSize, qint64(1000));
        QCOMPARE(Fixture::temporaryFilesOfSize(1016), QStringList());

        TestSupport::PropagationFixture second(fixture.secondDevice());
        fixture.markFolder(second);
        auto download = TestSupport::PropagationFixture::item(
            QStringLiteral("enc/a.txt"), ItemTypeFile, REZOD_INSTRUCTION_NEW, SyncFileItem::Down);
        download->_encryptedFileName = item->_encryptedFileName;
        // As the listing gives it: the ciphertext's size.
        download->_size = 1016;
        download->_etag = fixture.tree().find("enc/" + encryptedName.toUtf8())->etag;
        QVERIFY(second.run({download}));
        QCOMPARE(download->_status, SyncFileItem::Success);
        QFile file(second.localFile(QStringLiteral("enc/a.txt")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), plain);
        QCOMPARE(QDir(second.localFile(QStringLiteral("enc"))).entryList(QDir::Files | QDir::Hidden),
            QStringList{QStringLiteral("a.txt")});
    }

    // A failed step of an upload keeps the local file and leaves the server as it was: the
    // previous version's entry and content still decrypt, the lock is gone, and a failed store
    // sends no content.
    void uploadFailures_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("contentSent");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("content PUT 500") << QStringLiteral("^/remote.php/dav/files/alice/enc/[0-9a-f]{32}$")
                                         << QByteArray("PUT") << 500 << true << QByteArray();
        QTest::newRow("store 500") << QStringLiteral("/meta-data/") << QByteArray("PUT") << 500 << false
                                   << QByteArray();
        QTest::newRow("lock 423") << QStringLiteral("/lock/") << QByteArray("POST") << 423 << false
                                  << QByteArray();
        // Granted, but with a token too long for the account's key to seal for the journal: the
        // client gives the lock back and holds none, so nothing may go up.
        QTest::newRow("lock token unkeepable")
            << QStringLiteral("/lock/") << QByteArray("POST") << 200 << false
            << QByteArray(R"({"ocs":{"meta":{"status":"ok","statuscode":200},"data":{"e2e-token":")")
                + QByteArray(1000, 't') + QByteArray(R"("}}})");
    }

    void uploadFailures()
    {
        QFETCH(QString, pattern);
        QFETCH(QByteArray, method);
        QFETCH(int, status);
        QFETCH(bool, contentSent);
        QFETCH(QByteArray, body);
        Fixture fixture;
        QVERIFY(fixture.encrypted);
        const QByteArray first = content(1000, 'a');
        const auto firstItem = fixture.upload(QStringLiteral("enc/a.txt"), first);
        QVERIFY(firstItem && firstItem->_status == SyncFileItem::Success);
        const QString encryptedName = firstItem->_encryptedFileName.mid(4);
        const auto before = fixture.api->metadata(fixture.folderId);
        QVERIFY(before);
        const int contentPuts =
            fixture.server.server().journal().count("PUT", QStringLiteral("/enc/[0-9a-f]{32}$"));

        auto fault = Fault::onPath(pattern).method(method).once();
        fixture.server.server().faults().add(
            body.isEmpty() ? fault.reply(status) : fault.reply(status, body, "application/json"));
        const QByteArray second = content(1200, 'b');
        const auto item = fixture.upload(QStringLiteral("enc/a.txt"), second, REZOD_INSTRUCTION_SYNC);
        QVERIFY(item);
        QVERIFY2(item->_status == SyncFileItem::NormalError || item->_status == SyncFileItem::FatalError,
            qPrintable(item->_errorString));

        QFile local(fixture.device->localFile(QStringLiteral("enc/a.txt")));
        QVERIFY(local.open(QIODevice::ReadOnly));
        QCOMPARE(local.readAll(), second);
        QCOMPARE(fixture.server.server().journal().count("PUT", QStringLiteral("/enc/[0-9a-f]{32}$")),
            contentPuts + (contentSent ? 1 : 0));
        QCOMPARE(entriesOf(fixture.api->metadata(fixture.folderId)), entriesOf(before));
        QCOMPARE(fixture.serverPlaintext(encryptedName), std::optional<QByteArray>(first));
        QVERIFY(fixture.api->lockToken(fixture.folderId).isEmpty());
        QVERIFY(fixture.device->journal().e2EeLockedFolders().isEmpty());
        QCOMPARE(Fixture::temporaryFilesOfSize(second.size() + 16), QStringList());
    }

    // Any member of a folder can put any name into its document. A server name that is not one
    // plain name is refused: the upload of the file it names ends in an error, nothing outside
    // the folder is touched (the file at the path it leads to stays as it was), no such name is
    // recorded or sent, and the document stays as it was.
    void plantedServerNames_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("traversal") << QStringLiteral("traversal");
        QTest::newRow("two parts") << QStringLiteral("a/b");
        QTest::newRow("empty") << QString();
        QTest::newRow("NUL") << QStringLiteral("NUL");
    }

    void plantedServerNames()
    {
        QFETCH(QString, kind);
        Fixture fixture;
        QVERIFY(fixture.encrypted);
        const auto first = fixture.upload(QStringLiteral("enc/a.txt"), content(1000, 'a'));
        QVERIFY(first && first->_status == SyncFileItem::Success);

        QTemporaryDir outside;
        const QString victim = outside.filePath(QStringLiteral("x.txt"));
        QVERIFY(TestSupport::writeFile(victim, "precious"));
        QVERIFY(QFile::setPermissions(victim, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
        const auto victimPermissions = QFile::permissions(victim);
        QString name = kind;
        if (kind == QLatin1String("traversal"))
            name = QDir(PropagateUploadEncrypted::temporaryFolder()).relativeFilePath(victim);
        else if (kind == QLatin1String("NUL"))
            name = QStringLiteral("ab") + QChar(0) + QStringLiteral("cd");
        fixture.plantDocument({{name, QStringLiteral("a.txt")}});
        const auto planted = fixture.api->metadata(fixture.folderId);
        const auto requestsBefore = fixture.server.server().journal().entries().size();

        const auto item =
            fixture.upload(QStringLiteral("enc/a.txt"), content(1200, 'b'), REZOD_INSTRUCTION_SYNC);
        QVERIFY(item);
        QVERIFY2(item->_status == SyncFileItem::NormalError || item->_status == SyncFileItem::FatalError,
            qPrintable(item->_errorString));
        QVERIFY2(
            item->_errorString.contains(QLatin1String("leaves the folder")), qPrintable(item->_errorString));

        QCOMPARE(TestSupport::readFile(victim), QByteArray("precious"));
        QCOMPARE(QFile::permissions(victim), victimPermissions);
        QCOMPARE(fixture.api->metadata(fixture.folderId)->document, planted->document);
        const auto entries = fixture.server.server().journal().entries();
        for (auto i = requestsBefore; i < entries.size(); ++i) {
            const auto &entry = entries.at(i);
            QVERIFY2(entry.method != "PUT" && entry.method != "DELETE" && entry.method != "MKCOL",
                QByteArray(entry.method + ' ' + entry.path).constData());
        }
        QCOMPARE(
            fixture.record(QStringLiteral("enc/a.txt"))._e2eMangledName, first->_encryptedFileName.toUtf8());

        // Another device downloads nothing from the refused document, and says why.
        TestSupport::PropagationFixture other(fixture.secondDevice());
        fixture.markFolder(other);
        auto download = TestSupport::PropagationFixture::item(
            QStringLiteral("enc/a.txt"), ItemTypeFile, REZOD_INSTRUCTION_NEW, SyncFileItem::Down);
        download->_encryptedFileName = first->_encryptedFileName;
        QVERIFY(other.run({download}));
        QCOMPARE(download->_status, SyncFileItem::NormalError);
        QVERIFY2(download->_errorString.contains(QLatin1String("leaves the folder")),
            qPrintable(download->_errorString));
        QVERIFY(!QFileInfo::exists(other.localFile(QStringLiteral("enc/a.txt"))));
    }

    // The ciphertext goes to a file the client makes itself: whatever stands at the path an
    // entry's server name would give in the temporary folder (a file, a link to one) is never
    // followed, changed or removed, and the upload goes on.
    void plantedTemporaryPaths_data()
    {
        QTest::addColumn<bool>("link");
        QTest::newRow("file") << false;
        QTest::newRow("link") << true;
    }

    void plantedTemporaryPaths()
    {
        QFETCH(bool, link);
        Fixture fixture;
        QVERIFY(fixture.encrypted);
        const auto first = fixture.upload(QStringLiteral("enc/a.txt"), content(1000, 'a'));
        QVERIFY(first && first->_status == SyncFileItem::Success);
        const QString encryptedName = first->_encryptedFileName.mid(4);

        QTemporaryDir outside;
        const QString target = outside.filePath(QStringLiteral("target.txt"));
        QVERIFY(TestSupport::writeFile(target, "precious"));
        const QString guessable =
            PropagateUploadEncrypted::temporaryFolder() + QLatin1Char('/') + encryptedName;
        const auto cleanup = qScopeGuard([&guessable] { QFile::remove(guessable); });
        QFile::Permissions permissions;
        if (link) {
            QVERIFY(QFile::link(target, guessable));
        } else {
            QVERIFY(TestSupport::writeFile(guessable, "planted"));
            QVERIFY(QFile::setPermissions(
                guessable, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
            permissions = QFile::permissions(guessable);
        }

        const QByteArray second = content(1200, 'b');
        const auto item = fixture.upload(QStringLiteral("enc/a.txt"), second, REZOD_INSTRUCTION_SYNC);
        QVERIFY(item);
        QVERIFY2(item->_status == SyncFileItem::Success, qPrintable(item->_errorString));
        QCOMPARE(fixture.serverPlaintext(encryptedName), std::optional<QByteArray>(second));

        const QFileInfo planted(guessable);
        QCOMPARE(planted.isSymLink(), link);
        QVERIFY(planted.exists());
        QCOMPARE(TestSupport::readFile(target), QByteArray("precious"));
        if (!link) {
            QCOMPARE(TestSupport::readFile(guessable), QByteArray("planted"));
            QCOMPARE(QFile::permissions(guessable), permissions);
        }
        // Its own file went after the upload.
        QCOMPARE(Fixture::temporaryFilesOfSize(second.size() + 16), QStringList());
    }

    // Deleting a file of an encrypted folder deletes the random name with the token and for good
    // under the folder's lock, then takes its entry out of the folder's metadata, then unlocks. A
    // lock or DELETE that fails leaves the server's metadata naming the file, the content
    // decryptable and the local record in place (a failed lock sends no DELETE); a store that
    // fails after the DELETE leaves the entry, which a later run drops. A DELETE whose answer was
    // lost, which Qt sends again (status -1), counts as done by the 404 of its second try.
    void removeFile_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("deleteSent");
        QTest::addColumn<bool>("removed");
        QTest::addColumn<bool>("entryLeft");
        const QString content = QStringLiteral("^/remote.php/dav/files/alice/enc/[0-9a-f]{32}$");
        QTest::newRow("deleted") << QString() << QByteArray() << 0 << true << true << false;
        QTest::newRow("already gone") << content << QByteArray("DELETE") << 404 << true << true << false;
        QTest::newRow("answer lost, sent again")
            << content << QByteArray("DELETE") << -1 << true << true << false;
        QTest::newRow("DELETE 500") << content << QByteArray("DELETE") << 500 << true << false << false;
        QTest::newRow("lock 423") << QStringLiteral("/lock/") << QByteArray("POST") << 423 << false << false
                                  << false;
        QTest::newRow("store 500") << QStringLiteral("/meta-data/") << QByteArray("PUT") << 500 << true
                                   << true << true;
    }

    void removeFile()
    {
        QFETCH(QString, pattern);
        QFETCH(QByteArray, method);
        QFETCH(int, status);
        QFETCH(bool, deleteSent);
        QFETCH(bool, removed);
        QFETCH(bool, entryLeft);
        Fixture fixture;
        QVERIFY(fixture.encrypted);
        const QByteArray plain = content(1000, 'a');
        const auto uploaded = fixture.upload(QStringLiteral("enc/a.txt"), plain);
        QVERIFY(uploaded && uploaded->_status == SyncFileItem::Success);
        const QString encryptedName = uploaded->_encryptedFileName.mid(4);
        const auto before = fixture.api->metadata(fixture.folderId);
        QVERIFY(before);

        auto &server = fixture.server.server();
        if (!pattern.isEmpty())
            server.faults().add(status < 0 ? Fault::onPath(pattern).method(method).once().doneThenClose()
                                           : Fault::onPath(pattern).method(method).once().reply(status));
        server.journal().clear();
        const auto item = fixture.removal(QStringLiteral("enc/a.txt"), ItemTypeFile);
        QVERIFY(fixture.runNext({item}));
        QCOMPARE(item->_status, removed ? SyncFileItem::Success : SyncFileItem::NormalError);
        if (!removed)
            QVERIFY(!item->_errorString.isEmpty());

        const auto deletes = server.journal().matching("DELETE", QStringLiteral("/enc/[0-9a-f]{32}$"));
        QCOMPARE(deletes.size(), deleteSent ? (status < 0 ? 2 : 1) : 0);
        if (deleteSent) {
            QCOMPARE(deletes.first().headers.value("X-BV-Skip-Trashbin"), QByteArray("true"));
            QVERIFY(!deletes.first().headers.value("e2e-token").isEmpty());
        }
        QVERIFY(fixture.api->lockToken(fixture.folderId).isEmpty());
        QVERIFY(fixture.device->journal().e2EeLockedFolders().isEmpty());
        if (removed) {
            QCOMPARE(fixture.files().isEmpty(), !entryLeft);
            if (status != 404)
                QVERIFY(!fixture.tree().find("enc/" + encryptedName.toUtf8()));
            QVERIFY(!fixture.record(QStringLiteral("enc/a.txt")).isValid());
            return;
        }
        QCOMPARE(entriesOf(fixture.api->metadata(fixture.folderId)), entriesOf(before));
        QCOMPARE(fixture.serverPlaintext(encryptedName), std::optional<QByteArray>(plain));
        QCOMPARE(fixture.record(QStringLiteral("enc/a.txt")).e2eMangledName(), uploaded->_encryptedFileName);
    }

    // A server path an earlier version recorded from a planted name is never sent: the delete of
    // a top-level folder leaves such a child to the folder's own DELETE, and the file the path
    // leads to stays on the server.
    void recordedServerPathLeavingTheFolder()
    {
        Fixture fixture;
        QVERIFY(fixture.encrypted);
        const auto uploaded = fixture.upload(QStringLiteral("enc/a.txt"), content(100, 'a'));
        QVERIFY(uploaded && uploaded->_status == SyncFileItem::Success);
        fixture.tree().putFile("outside.txt", "keep");
        auto record = fixture.record(QStringLiteral("enc/a.txt"));
        record._e2eMangledName = "enc/../outside.txt";
        QVERIFY(fixture.device->journal().setFileRecord(record));

        auto &server = fixture.server.server();
        server.journal().clear();
        fixture.nextRun();
        auto item = fixture.removal(QStringLiteral("enc"), ItemTypeDirectory);
        item->_e2eEncryptionStatus = EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0;
        item->_fileId = fixture.folderId;
        QVERIFY(fixture.device->run({item}));

        QVERIFY(fixture.tree().find("outside.txt"));
        for (const auto &entry : server.journal().matching("DELETE", QString()))
            QVERIFY2(!entry.path.contains("outside"), entry.path.constData());
        QCOMPARE(item->_status, SyncFileItem::Success);
        QVERIFY(!fixture.tree().find("enc"));
    }

    // A top-level encrypted folder goes from the inside out: its emptied metadata under the
    // lock, each child by its random name with the token, the unlock, the flag cleared, then the
    // folder. A folder whose metadata the server lacks still loses flag and folder; a child
    // without a server name of its own is never sent as an empty path. One failed child fails
    // the folder: its row stays, the folder, its flag and its metadata (rolled back) stay. A
    // DELETE whose answer was lost and which Qt sends again (status -1) counts as done.
    void removeTopLevelFolder_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("removed");
        QTest::newRow("deleted") << QString() << QByteArray() << 0 << true;
        QTest::newRow("metadata 404") << QStringLiteral("/meta-data/") << QByteArray("GET") << 404 << true;
        QTest::newRow("one child 500") << QStringLiteral("^/remote.php/dav/files/alice/enc/[0-9a-f]{32}$")
                                       << QByteArray("DELETE") << 500 << false;
        QTest::newRow("a child's answer lost")
            << QStringLiteral("^/remote.php/dav/files/alice/enc/[0-9a-f]{32}$") << QByteArray("DELETE") << -1
            << true;
        QTest::newRow("the folder's answer lost")
            << QStringLiteral("^/remote.php/dav/files/alice/enc$") << QByteArray("DELETE") << -1 << true;
        QTest::newRow("flag refused")
            << QStringLiteral("/encrypted/") << QByteArray("DELETE") << 500 << false;
    }

    void removeTopLevelFolder()
    {
        QFETCH(QString, pattern);
        QFETCH(QByteArray, method);
        QFETCH(int, status);
        QFETCH(bool, removed);
        Fixture fixture;
        QVERIFY(fixture.encrypted);
        const auto a = fixture.upload(QStringLiteral("enc/a.txt"), content(100, 'a'));
        QVERIFY(a && a->_status == SyncFileItem::Success);
        const auto b = fixture.upload(QStringLiteral("enc/b.txt"), content(200, 'b'));
        QVERIFY(b && b->_status == SyncFileItem::Success);
        fixture.nextRun();
        auto plain = TestSupport::TemporaryJournal::makeRecord("enc/plain", ItemTypeFile);
        QVERIFY(fixture.device->journal().setFileRecord(plain));
        const auto before = fixture.api->metadata(fixture.folderId);

        auto &server = fixture.server.server();
        if (!pattern.isEmpty())
            server.faults().add(status < 0 ? Fault::onPath(pattern).method(method).once().doneThenClose()
                                           : Fault::onPath(pattern).method(method).once().reply(status));
        server.journal().clear();
        auto item = fixture.removal(QStringLiteral("enc"), ItemTypeDirectory);
        item->_e2eEncryptionStatus = EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0;
        item->_fileId = fixture.folderId;
        QVERIFY(fixture.device->run({item}));
        QCOMPARE(item->_status, removed ? SyncFileItem::Success : SyncFileItem::NormalError);

        const bool metadataKnown = method != "GET";
        const auto childDeletes = server.journal().matching("DELETE", QStringLiteral("/enc/[0-9a-f]{32}$"));
        const bool childSentAgain = status < 0 && pattern.endsWith(QLatin1String("}$"));
        QCOMPARE(childDeletes.size(), childSentAgain ? 3 : 2);
        if (status < 0 && !childSentAgain)
            QCOMPARE(
                server.journal().count("DELETE", QStringLiteral("^/remote.php/dav/files/alice/enc$")), 2);
        for (const auto &entry : childDeletes) {
            QCOMPARE(entry.headers.value("X-BV-Skip-Trashbin"), QByteArray("true"));
            QCOMPARE(entry.headers.value("e2e-token").isEmpty(), !metadataKnown);
        }
        QCOMPARE(server.journal().count("DELETE", QStringLiteral("^/remote.php/dav/files/alice/?$")), 0);
        QVERIFY(fixture.api->lockToken(fixture.folderId).isEmpty());
        QVERIFY(fixture.device->journal().e2EeLockedFolders().isEmpty());

        const auto *folder = fixture.tree().find("enc");
        if (removed) {
            QVERIFY(!folder);
            for (const char *path : {"enc", "enc/a.txt", "enc/b.txt", "enc/plain"})
                QVERIFY2(!fixture.record(QString::fromLatin1(path)).isValid(), path);
            return;
        }
        QVERIFY(folder);
        QVERIFY(fixture.record(QStringLiteral("enc")).isValid());
        if (method == "DELETE" && pattern.contains(QLatin1String("/encrypted/"))) {
            // The children went, the folder with its emptied metadata stays.
            QVERIFY(!fixture.record(QStringLiteral("enc/a.txt")).isValid());
            QCOMPARE(
                server.journal().count("DELETE", QStringLiteral("^/remote.php/dav/files/alice/enc$")), 0);
            return;
        }
        QCOMPARE(
            folder->properties.value(ServerTree::propertyKey(bvNamespaceC, "is-encrypted")), QByteArray("1"));
        QCOMPARE(entriesOf(fixture.api->metadata(fixture.folderId)), entriesOf(before));
        // The child the server refused keeps its row; the other one is gone with its content.
        const bool aFailed = fixture.tree().find(a->_encryptedFileName.toUtf8()) != nullptr;
        const bool bFailed = fixture.tree().find(b->_encryptedFileName.toUtf8()) != nullptr;
        QVERIFY(aFailed != bFailed);
        QCOMPARE(fixture.record(QStringLiteral("enc/a.txt")).isValid(), aFailed);
        QCOMPARE(fixture.record(QStringLiteral("enc/b.txt")).isValid(), bFailed);
    }

    // A folder made inside an encrypted folder gets its entry in the parent's metadata under
    // the lock, is created under its random name with the token, and becomes an encrypted
    // folder of its own; a refused MKCOL takes the entry back.
    void createFolder_data()
    {
        QTest::addColumn<int>("mkcolStatus");
        QTest::newRow("created") << 0;
        QTest::newRow("MKCOL 500") << 500;
    }

    void createFolder()
    {
        QFETCH(int, mkcolStatus);
        Fixture fixture;
        QVERIFY(fixture.encrypted);
        const auto before = fixture.api->metadata(fixture.folderId);
        auto &server = fixture.server.server();
        if (mkcolStatus)
            server.faults().add(
                Fault::onPath(QStringLiteral("/enc/")).method("MKCOL").once().reply(mkcolStatus));
        QVERIFY(fixture.device->makeDirectory(QStringLiteral("enc/sub")));
        auto item = TestSupport::PropagationFixture::item(
            QStringLiteral("enc/sub"), ItemTypeDirectory, REZOD_INSTRUCTION_NEW, SyncFileItem::Up);
        QVERIFY(fixture.device->run({item}));
        QVERIFY(fixture.api->lockToken(fixture.folderId).isEmpty());
        QVERIFY(fixture.device->journal().e2EeLockedFolders().isEmpty());

        if (mkcolStatus) {
            QVERIFY(item->_status != SyncFileItem::Success);
            QCOMPARE(entriesOf(fixture.api->metadata(fixture.folderId)), entriesOf(before));
            QVERIFY(!fixture.record(QStringLiteral("enc/sub")).isValid());
            QVERIFY(QFileInfo(fixture.device->localFile(QStringLiteral("enc/sub"))).isDir());
            return;
        }
        QCOMPARE(item->_status, SyncFileItem::Success);
        const QRegularExpression randomName(QStringLiteral("^enc/[0-9a-f]{32}$"));
        QVERIFY2(randomName.match(item->_encryptedFileName).hasMatch(), qPrintable(item->_encryptedFileName));
        const auto mkcols = server.journal().matching("MKCOL", QStringLiteral("/enc/[0-9a-f]{32}$"));
        QCOMPARE(mkcols.size(), 1);
        QVERIFY(!mkcols.first().headers.value("e2e-token").isEmpty());
        QCOMPARE(fixture.files(QStringLiteral("folders")).value(item->_encryptedFileName.mid(4)).toString(),
            QStringLiteral("sub"));

        const auto *folder = fixture.tree().find(item->_encryptedFileName.toUtf8());
        QVERIFY(folder);
        QCOMPARE(
            folder->properties.value(ServerTree::propertyKey(bvNamespaceC, "is-encrypted")), QByteArray("1"));
        QVERIFY(fixture.api->metadata(QByteArray::number(folder->fileId)));
        const auto record = fixture.record(QStringLiteral("enc/sub"));
        QCOMPARE(record.e2eMangledName(), item->_encryptedFileName);
        QCOMPARE(record._e2eEncryptionStatus, DbStatus::EncryptedMigratedV2_0);
    }

    // Nothing goes up plainly below the encrypted folder, and the item says why: not into a
    // folder recorded there as plain (one the server put there, or an earlier version made),
    // nor as a folder whose parent was never made encrypted.
    void plainFolderInsideEncryptedFolder_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("folder");
        QTest::addColumn<QString>("reason");
        QTest::newRow("file into a plain folder")
            << QStringLiteral("enc/plain/x.txt") << false << QStringLiteral("is not encrypted itself");
        QTest::newRow("folder into a plain folder")
            << QStringLiteral("enc/plain/new") << true << QStringLiteral("is not encrypted itself");
        QTest::newRow("folder below an unknown folder")
            << QStringLiteral("enc/unknown/new") << true << QStringLiteral("not known as encrypted");
    }

    void plainFolderInsideEncryptedFolder()
    {
        QFETCH(QString, file);
        QFETCH(bool, folder);
        QFETCH(QString, reason);
        Fixture fixture;
        QVERIFY(fixture.encrypted);
        auto &server = fixture.server.server();
        for (const char *name : {"enc/plain", "enc/unknown"}) {
            fixture.tree().mkpath(name);
            QVERIFY(fixture.device->makeDirectory(QString::fromLatin1(name)));
        }
        auto record = TestSupport::TemporaryJournal::makeRecord("enc/plain", ItemTypeDirectory);
        record._fileId = QByteArray::number(fixture.tree().find("enc/plain")->fileId);
        QVERIFY(fixture.device->journal().setFileRecord(record));
        QVERIFY(folder ? fixture.device->makeDirectory(file) : fixture.device->writeFile(file, "readable"));
        auto item = TestSupport::PropagationFixture::item(
            file, folder ? ItemTypeDirectory : ItemTypeFile, REZOD_INSTRUCTION_NEW, SyncFileItem::Up);
        item->_size = folder ? 0 : 8;
        QVERIFY(fixture.device->run({item}));

        QCOMPARE(item->_status, SyncFileItem::NormalError);
        QVERIFY2(item->_errorString.contains(reason), qPrintable(item->_errorString));
        QVERIFY(!fixture.tree().find(file.toUtf8()));
        QVERIFY(server.journal().matching("MKCOL").isEmpty());
        QVERIFY(server.journal().matching("PUT", QStringLiteral("/remote.php/dav/")).isEmpty());
    }

    // Adding or removing a user rewrites the top-level document under one lock and re-encrypts
    // each nested folder's document under the same lock. A failing nested upload reports its
    // code, and the unlock rolls every document back: nothing is left under a key that no
    // stored document holds.
    void folderUsers_data()
    {
        QTest::addColumn<int>("nestedStatus");
        QTest::newRow("added and removed") << 0;
        QTest::newRow("nested upload 500") << 500;
    }

    void folderUsers()
    {
        QFETCH(int, nestedStatus);
        Fixture fixture;
        QVERIFY(fixture.encrypted);
        QVERIFY(fixture.device->makeDirectory(QStringLiteral("enc/sub")));
        auto sub = TestSupport::PropagationFixture::item(
            QStringLiteral("enc/sub"), ItemTypeDirectory, REZOD_INSTRUCTION_NEW, SyncFileItem::Up);
        QVERIFY(fixture.device->run({sub}));
        QCOMPARE(sub->_status, SyncFileItem::Success);
        fixture.nextRun();
        const auto *subNode = fixture.tree().find(sub->_encryptedFileName.toUtf8());
        QVERIFY(subNode);
        const QByteArray subId = QByteArray::number(subNode->fileId);
        const auto topBefore = fixture.api->metadata(fixture.folderId);
        const auto subBefore = fixture.api->metadata(subId);
        QVERIFY(topBefore && subBefore);

        auto &server = fixture.server.server();
        if (nestedStatus) {
            server.faults().add(
                Fault::onPath(QStringLiteral("/meta-data/") + QString::fromLatin1(subId) + QLatin1Char('$'))
                    .method("PUT")
                    .once()
                    .reply(nestedStatus));
        }
        const auto bob = Ref::identity(QStringLiteral("bob"));
        TestSupport::announceTestAuthority(*fixture.api);
        const auto run = [&fixture](UpdateE2eeFolderUsersMetadataJob::Operation operation,
                             const QSslCertificate &certificate) {
            return TestSupport::changeBobInEnc(
                fixture.server.account(), &fixture.device->journal(), operation, certificate);
        };

        const int added = run(UpdateE2eeFolderUsersMetadataJob::Add, QSslCertificate(bob.certificatePem));
        QVERIFY(fixture.api->lockToken(fixture.folderId).isEmpty());
        QVERIFY(fixture.device->journal().e2EeLockedFolders().isEmpty());
        const auto topAfter =
            QJsonDocument::fromJson(fixture.api->metadata(fixture.folderId)->document).object();
        if (nestedStatus) {
            QCOMPARE(added, nestedStatus);
            // The document from before, stored again above the withdrawn one's counter.
            const auto alice = Ref::identity(QStringLiteral("alice"));
            const auto before =
                Ref::readDocument2(QJsonDocument::fromJson(topBefore->document).object(), alice);
            const auto after = Ref::readDocument2(topAfter, alice);
            QVERIFY2(after.error.isEmpty(), qPrintable(after.error));
            QCOMPARE(after.metadataKey, before.metadataKey);
            QCOMPARE(
                after.inner.value(QStringLiteral("folders")), before.inner.value(QStringLiteral("folders")));
            QVERIFY(after.inner.value(QStringLiteral("counter")).toInteger()
                > before.inner.value(QStringLiteral("counter")).toInteger() + 1);
            QCOMPARE(fixture.api->metadata(subId)->document, subBefore->document);
            QVERIFY(!Ref::readDocument2(topAfter, bob).error.isEmpty());
            return;
        }
        QCOMPARE(added, 200);
        const auto read = Ref::readDocument2(topAfter, bob);
        QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
        QCOMPARE(read.inner.value(QStringLiteral("folders"))
                     .toObject()
                     .value(sub->_encryptedFileName.mid(4))
                     .toString(),
            QStringLiteral("sub"));
        QVERIFY(fixture.api->metadata(subId)->document != subBefore->document);

        QCOMPARE(run(UpdateE2eeFolderUsersMetadataJob::Remove, QSslCertificate()), 200);
        const auto removed =
            QJsonDocument::fromJson(fixture.api->metadata(fixture.folderId)->document).object();
        QVERIFY(!Ref::readDocument2(removed, bob).error.isEmpty());
        QVERIFY(Ref::readDocument2(removed, Ref::identity(QStringLiteral("alice"))).error.isEmpty());
        QVERIFY(fixture.api->lockToken(fixture.folderId).isEmpty());
    }

    // A run started to keep the lock leaves the folder locked after its success until the holder
    // gives the lock back: by asking, or by destroying the job, which then unlocks on its own.
    // The user added stays added either way.
    void usersJobKeptLock_data()
    {
        QTest::addColumn<bool>("byParent");
        QTest::newRow("given back") << false;
        QTest::newRow("parent goes") << true;
    }

    void usersJobKeptLock()
    {
        QFETCH(bool, byParent);
        Fixture fixture;
        QVERIFY(fixture.encrypted);
        const auto bob = Ref::identity(QStringLiteral("bob"));
        auto parent = std::make_unique<QObject>();
        auto *job = new UpdateE2eeFolderUsersMetadataJob(fixture.server.account(), &fixture.device->journal(),
            QStringLiteral("/"), UpdateE2eeFolderUsersMetadataJob::Add, QStringLiteral("/enc"),
            QStringLiteral("bob"), QStringLiteral("Bob"), QSslCertificate(bob.certificatePem), parent.get());
        QPointer<UpdateE2eeFolderUsersMetadataJob> guard(job);
        QSignalSpy finished(job, &UpdateE2eeFolderUsersMetadataJob::finished);
        job->start(true);
        QVERIFY(finished.count() > 0 || finished.wait(20000));
        QCOMPARE(finished.first().at(0).toInt(), 200);
        QTest::qWait(100);
        QVERIFY(guard);
        QVERIFY(!fixture.api->lockToken(fixture.folderId).isEmpty());
        QCOMPARE(fixture.device->journal().e2EeLockedFolders().size(), 1);

        if (byParent) {
            parent.reset();
        } else {
            QSignalSpy unlocked(job, &UpdateE2eeFolderUsersMetadataJob::folderUnlocked);
            job->unlockFolder();
            QVERIFY(unlocked.count() > 0 || unlocked.wait(20000));
            QTRY_VERIFY(guard.isNull());
            QCOMPARE(finished.count(), 1);
        }
        QTRY_VERIFY_WITH_TIMEOUT(fixture.api->lockToken(fixture.folderId).isEmpty(), 20000);
        QTRY_VERIFY(fixture.device->journal().e2EeLockedFolders().isEmpty());
        const auto stored =
            QJsonDocument::fromJson(fixture.api->metadata(fixture.folderId)->document).object();
        const auto read = Ref::readDocument2(stored, bob);
        QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
    }

    // Content whose tag does not match is never put in place, and nothing decrypted is left
    // beside the target.
    void tamperedDownload()
    {
        Fixture fixture;
        QVERIFY(fixture.encrypted);
        const auto item = fixture.upload(QStringLiteral("enc/a.txt"), content(1000, 'a'));
        QVERIFY(item && item->_status == SyncFileItem::Success);
        auto *node = fixture.tree().find(item->_encryptedFileName.toUtf8());
        QVERIFY(node);
        node->content[10] = char(node->content[10] ^ 0x55);
        // No checksum to catch it first: the tag must.
        node->checksums.clear();

        TestSupport::PropagationFixture second(fixture.secondDevice());
        fixture.markFolder(second);
        QVERIFY(second.writeFile(QStringLiteral("enc/a.txt"), "local version"));
        auto download = TestSupport::PropagationFixture::item(
            QStringLiteral("enc/a.txt"), ItemTypeFile, REZOD_INSTRUCTION_SYNC, SyncFileItem::Down);
        download->_encryptedFileName = item->_encryptedFileName;
        download->_size = node->content.size();
        download->_etag = node->etag;
        QVERIFY(second.run({download}));
        QCOMPARE(download->_status, SyncFileItem::NormalError);
        QFile file(second.localFile(QStringLiteral("enc/a.txt")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("local version"));
        QCOMPARE(QDir(second.localFile(QStringLiteral("enc"))).entryList(QDir::Files | QDir::Hidden),
            QStringList{QStringLiteral("a.txt")});
    }

    // The cipher of a download runs on a worker: a helper that goes while it runs (the run was
    // aborted) leaves no plaintext beside the target, and the download stays for its job.
    void abandonedDecryptionLeavesNoPlaintext()
    {
        Fixture fixture;
        QVERIFY(fixture.encrypted);
        const auto item = fixture.upload(QStringLiteral("enc/a.txt"), content(1000, 'a'));
        QVERIFY(item && item->_status == SyncFileItem::Success);
        const auto *node = fixture.tree().find(item->_encryptedFileName.toUtf8());
        QVERIFY(node);

        TestSupport::PropagationFixture second(fixture.secondDevice());
        fixture.markFolder(second);
        auto download = TestSupport::PropagationFixture::item(
            QStringLiteral("enc/a.txt"), ItemTypeFile, REZOD_INSTRUCTION_NEW, SyncFileItem::Down);
        download->_encryptedFileName = item->_encryptedFileName;
        const QString downloaded = second.localFile(QStringLiteral("enc/.a.txt.download"));
        QVERIFY(second.writeFile(QStringLiteral("enc/.a.txt.download"), node->content));
        for (const bool waitFirst : {false, true}) {
            auto *helper =
                new PropagateDownloadEncrypted(&second.propagator(), QStringLiteral("enc"), download);
            QSignalSpy found(helper, &PropagateDownloadEncrypted::fileMetadataFound);
            helper->start();
            QVERIFY(found.wait(20000));
            helper->decryptFile(downloaded);
            // The worker either finishes before the helper goes or after it.
            if (waitFirst)
                QThreadPool::globalInstance()->waitForDone();
            delete helper;
            QThreadPool::globalInstance()->waitForDone();
            QCoreApplication::processEvents();
            QCOMPARE(QDir(second.localFile(QStringLiteral("enc"))).entryList(QDir::Files | QDir::Hidden),
                QStringList{QStringLiteral(".a.txt.download")});
        }
    }
};

QTEST_GUILESS_MAIN(TestEncryptedPropagation)
#include "testencryptedpropagation.moc"
