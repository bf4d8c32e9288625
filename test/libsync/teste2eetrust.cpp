// Encrypted folders against a hostile server: two devices of one user sync a folder, the test
// then changes the documents the server stores, and neither device may take a document the
// folder's members did not write, nor one older than it already read; a document another client
// wrote by the rules is still taken.
#include "clientsideencryption.h"
#include "davnamespaces.h"
#include "e2eetruststore.h"
#include "encrypteddevice.h"
#include "encryptedfolderscene.h"
#include "encryptionreference.h"
#include "faulttable.h"
#include "fileserver.h"
#include "foldermetadatatrust.h"
#include "metadatareference.h"
#include "ocsencryptionhandler.h"
#include "serveraccount.h"
#include "servertree.h"
#include "temporaryconfig.h"
#include "temporaryjournal.h"
#include "updatee2eefolderusersmetadatajob.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSslCertificate>
#include <QSslKey>
#include <QTest>

#include <limits>
#include <optional>

#include <sys/stat.h>

using namespace HVC;
using namespace HVC::TestServer;
using namespace TestSupport;
namespace Ref = TestSupport::MetadataReference;

Q_DECLARE_METATYPE(TestSupport::MetadataReference::Identity)
Q_DECLARE_METATYPE(TestSupport::EncryptedDevice::Reconnection)

namespace {

const QString refusedText = QStringLiteral("could not be trusted");

// A user with a certificate it signed itself.
Ref::Identity mallory()
{
    return {QStringLiteral("mallory"), EncryptionReference::dataFile(QStringLiteral("untrusted.pem")),
        EncryptionReference::dataFile(QStringLiteral("other-key.pem"))};
}

QJsonObject storedDocument(OcsEncryptionHandler &api, const QByteArray &folderId)
{
    const auto stored = api.metadata(folderId);
    return stored ? QJsonDocument::fromJson(stored->document).object() : QJsonObject();
}

void storeDocument(OcsEncryptionHandler &api, const QByteArray &folderId, const QJsonObject &outer,
    const QByteArray &signature)
{
    api.setMetadata(folderId, {QJsonDocument(outer).toJson(QJsonDocument::Compact), signature});
}

QList<Ref::File> filesOf(const QJsonObject &inner)
{
    QList<Ref::File> files;
    const auto object = inner.value(QStringLiteral("files")).toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        const auto file = it.value().toObject();
        const auto bytes = [&file](const char *member) {
            return QByteArray::fromBase64(file.value(QLatin1String(member)).toString().toLatin1());
        };
        files.append({it.key(), file.value(QStringLiteral("filename")).toString(),
            file.value(QStringLiteral("mimetype")).toString().toUtf8(), bytes("key"), bytes("nonce"),
            bytes("authenticationTag")});
    }
    return files;
}

QMap<QString, QString> foldersOf(const QJsonObject &inner)
{
    QMap<QString, QString> folders;
    const auto object = inner.value(QStringLiteral("folders")).toObject();
    for (auto it = object.begin(); it != object.end(); ++it)
        folders.insert(it.key(), it.value().toString());
    return folders;
}

// A file the server puts into the folder, encrypted with a key of its own, and its entry.
Ref::File plantFile(ServerTree &tree, const QByteArray &folder, const QString &name, const QByteArray &plain)
{
    Ref::File file;
    file.encryptedName = QStringLiteral("0123456789abcdef0123456789abcdef");
    file.name = name;
    const auto sealed = EncryptionReference::aesGcmSeal(file.key, file.iv, plain);
    file.tag = sealed.right(16);
    tree.putFile(folder + '/' + file.encryptedName.toUtf8(), sealed);
    return file;
}

const QString changedFolderText = QStringLiteral("gives a different folder");

QString errorsOf(const EncryptedDevice &device)
{
    return device.errors().join(QLatin1Char('\n'));
}

// The folder the server lists at path from now on carries this id, in every listing.
void listWithId(ServerTree &tree, const QByteArray &path, const QByteArray &id)
{
    auto *node = tree.find(path);
    node->properties.insert(ServerTree::propertyKey(hvNamespaceC, "fileid"), id);
    tree.touch(node);
}

// The folder at path made again by the server: the same content under new ids. Gives the new id.
QByteArray remakeWithNewId(ServerTree &tree, const QByteArray &path)
{
    auto *node = tree.find(path);
    auto *parent = node->parent;
    const QByteArray name = node->name;
    auto *copy = tree.copy(node, parent, name + ".again");
    tree.remove(node);
    copy = tree.move(copy, parent, name);
    tree.touch(copy);
    return QByteArray::number(copy->fileId);
}

// Adds or removes bob as a member of "enc", as sharing does; the job's result.
int changeMembers(EncryptedDevice &device, UpdateE2eeFolderUsersMetadataJob::Operation operation)
{
    const auto bob = Ref::identity(QStringLiteral("bob"));
    return changeBobInEnc(device.client->account(), &device.client->journal(), operation,
        operation == UpdateE2eeFolderUsersMetadataJob::Add ? QSslCertificate(bob.certificatePem)
                                                           : QSslCertificate());
}

// The same change as a job not yet started, for a test that cuts it on its way.
UpdateE2eeFolderUsersMetadataJob *newChangeOfBob(
    EncryptedDevice &device, UpdateE2eeFolderUsersMetadataJob::Operation operation)
{
    const auto bob = Ref::identity(QStringLiteral("bob"));
    return new UpdateE2eeFolderUsersMetadataJob(device.client->account(), &device.client->journal(),
        QStringLiteral("/"), operation, QStringLiteral("/enc"), QStringLiteral("bob"), QStringLiteral("Bob"),
        operation == UpdateE2eeFolderUsersMetadataJob::Add ? QSslCertificate(bob.certificatePem)
                                                           : QSslCertificate());
}

// The plain names a stored document lists, read as reader; nothing when reader cannot read it.
std::optional<QStringList> namesReadBy(
    OcsEncryptionHandler &api, const QByteArray &folderId, const Ref::Identity &reader)
{
    const auto read = Ref::readDocument2(storedDocument(api, folderId), reader);
    if (!read.error.isEmpty())
        return std::nullopt;
    QStringList names;
    for (const auto &file : filesOf(read.inner))
        names << file.name;
    return names;
}

// What an earlier version kept of the folders: members and key checksums of top-level folders
// and the counters, by folder id; no places.
void keepRecordsOfEarlierVersion(SyncJournalDb &journal)
{
    for (const auto &[path, record] : journal.e2EeFoldersAtOrBelow(QString())) {
        Q_UNUSED(record)
        journal.deleteE2EeFolderAt(path);
    }
    for (const auto &[key, text] : journal.e2EeFolderTrusts()) {
        auto object = QJsonDocument::fromJson(text).object();
        if (object.value(QStringLiteral("members")).toArray().isEmpty()) {
            journal.keyValueStoreDelete(QStringLiteral("e2eeFolderTrust/") + QString::fromUtf8(key));
            continue;
        }
        const QJsonObject earlier{{QStringLiteral("members"), object.value(QStringLiteral("members"))},
            {QStringLiteral("keyChecksums"), object.value(QStringLiteral("keyChecksums"))}};
        journal.setE2EeFolderTrust(key, QJsonDocument(earlier).toJson(QJsonDocument::Compact));
    }
}

// The server folder name of the one sub-folder of "enc".
QByteArray subFolderName(ServerTree &tree)
{
    for (const auto &[name, child] : tree.find("enc")->children) {
        if (child->isDirectory)
            return name;
    }
    return {};
}

}

class TestE2eeTrust : public QObject
{
    Q_OBJECT

private slots:
    // The server names a folder in three spellings; the journal keeps one record for all.
    void folderIdSpellings_data()
    {
        QTest::addColumn<QByteArray>("written");
        QTest::addColumn<QByteArray>("read");
        QTest::newRow("number, padded") << QByteArray("2") << QByteArray("00000002");
        QTest::newRow("padded, with instance") << QByteArray("00000002") << QByteArray("00000002tvtest0");
        QTest::newRow("with instance, number") << QByteArray("00000002oc1x2y") << QByteArray("2");
        QTest::newRow("not numeric") << QByteArray("abc") << QByteArray("abc");
    }
    void folderIdSpellings()
    {
        QFETCH(QByteArray, written);
        QFETCH(QByteArray, read);
        TemporaryJournal fixture;
        auto &journal = fixture.journal();
        journal.setE2EeMetadataCounter(written, 7);
        journal.setE2EeFolderTrust(written, "{}");
        QCOMPARE(journal.e2EeMetadataCounter(read), std::optional<quint64>(7));
        QCOMPARE(journal.e2EeFolderTrust(read), QByteArray("{}"));
        QVERIFY(!journal.e2EeMetadataCounter("20"));
    }

    // A counter an earlier version kept under the id as it was spelled is still found by it.
    void counterOfEarlierVersion()
    {
        TemporaryJournal fixture;
        auto &journal = fixture.journal();
        journal.keyValueStoreSet(QStringLiteral("e2eeMetadataCounter/00000002tvtest0"), qint64(9));
        QCOMPARE(journal.e2EeMetadataCounter("00000002tvtest0"), std::optional<quint64>(9));
        journal.setE2EeMetadataCounter("2", 11);
        QCOMPARE(journal.e2EeMetadataCounter("00000002tvtest0"), std::optional<quint64>(11));
        journal.deleteE2EeMetadataCounter("00000002tvtest0");
        QVERIFY(!journal.e2EeMetadataCounter("00000002tvtest0"));
    }

    // The server replaces the top-level document; both devices synced it before.
    void replacedDocument_data()
    {
        QTest::addColumn<QList<Ref::Identity>>("members");
        QTest::addColumn<Ref::Identity>("signer");
        QTest::addColumn<bool>("newKey");
        QTest::addColumn<bool>("keepChecksums");
        QTest::addColumn<bool>("trusted");
        const auto alice = Ref::identity(QStringLiteral("alice"));
        const auto bob = Ref::identity(QStringLiteral("bob"));
        QTest::newRow("mallory added with her own certificate, signed by her")
            << QList<Ref::Identity>{alice, mallory()} << mallory() << true << false << false;
        QTest::newRow("an issued user who is no member adds himself")
            << QList<Ref::Identity>{alice, bob} << bob << true << true << false;
        QTest::newRow("a member's document that drops the known key")
            << QList<Ref::Identity>{alice} << alice << true << false << false;
        QTest::newRow("a second client's document by the rules")
            << QList<Ref::Identity>{alice} << alice << false << true << true;
        QTest::newRow("a member adds an issued user with a new key")
            << QList<Ref::Identity>{alice, bob} << alice << true << true << true;
    }
    void replacedDocument()
    {
        QFETCH(QList<Ref::Identity>, members);
        QFETCH(Ref::Identity, signer);
        QFETCH(bool, newKey);
        QFETCH(bool, keepChecksums);
        QFETCH(bool, trusted);

        EncryptedFolderScene scene;
        QVERIFY(scene.isValid());
        auto &[server, api, tree, first, folderId] = scene;
        announceTestAuthority(*api);
        const QByteArray a = deviceContent(1000, 'a');
        QVERIFY(first.write(QStringLiteral("enc/a.txt"), a));
        QVERIFY(first.sync());
        EncryptedDevice second(server.server().url());
        QVERIFY(second.sync());
        QCOMPARE(second.read(QStringLiteral("enc/a.txt")), a);

        const auto read =
            Ref::readDocument2(storedDocument(*api, folderId), Ref::identity(QStringLiteral("alice")));
        QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
        Ref::Document2 forged;
        forged.metadataKey = newKey ? QByteArray(16, 'z') : read.metadataKey;
        forged.users = members;
        forged.counter = read.inner.value(QStringLiteral("counter")).toInteger() + 1;
        forged.files = filesOf(read.inner);
        const QByteArray planted = "written by the server";
        forged.files.append(plantFile(tree, "enc", QStringLiteral("planted.txt"), planted));
        if (keepChecksums) {
            for (const auto &checksum : read.inner.value(QStringLiteral("keyChecksums")).toArray())
                forged.keyChecksums.append(checksum.toString());
            if (newKey)
                forged.keyChecksums.append(QString::fromLatin1(Ref::sha256Hex(forged.metadataKey)));
        }
        const auto outer = Ref::writeDocument2(forged);
        storeDocument(*api, folderId, outer, Ref::signDocument2(outer, signer));
        const auto namesBefore = serverNames(tree, "enc");

        for (auto *device : {&first, &second}) {
            const bool succeeded = device->sync();
            if (trusted) {
                QVERIFY2(succeeded, qPrintable(device->errors().join(QLatin1Char('\n'))));
                QCOMPARE(device->read(QStringLiteral("enc/planted.txt")), planted);
                QCOMPARE(device->read(QStringLiteral("enc/a.txt")), a);
                continue;
            }
            QVERIFY2(device->errors().join(QLatin1Char('\n')).contains(refusedText),
                qPrintable(device->errors().join(QLatin1Char('\n'))));
            QCOMPARE(device->changed(), QStringList());
            QVERIFY(!QFile::exists(device->path(QStringLiteral("enc/planted.txt"))));
            QCOMPARE(device->read(QStringLiteral("enc/a.txt")), a);
        }
        if (trusted)
            return;

        // What the user writes now is not given to the server's key: nothing goes up while the
        // server's document stands.
        QVERIFY(first.write(QStringLiteral("enc/b.txt"), deviceContent(500, 'b')));
        (void)first.sync();
        QCOMPARE(serverNames(tree, "enc"), namesBefore);
        QCOMPARE(storedDocument(*api, folderId), outer);
    }

    // The server replaces a nested folder's document.
    void replacedNestedDocument_data()
    {
        QTest::addColumn<Ref::Identity>("signer");
        QTest::addColumn<bool>("flipSignatureByte");
        QTest::addColumn<bool>("trusted");
        QTest::newRow("a flipped signature byte") << Ref::identity(QStringLiteral("alice")) << true << false;
        QTest::newRow("signed by no member") << mallory() << false << false;
        QTest::newRow("signed by a member") << Ref::identity(QStringLiteral("alice")) << false << true;
    }
    void replacedNestedDocument()
    {
        QFETCH(Ref::Identity, signer);
        QFETCH(bool, flipSignatureByte);
        QFETCH(bool, trusted);

        EncryptedFolderScene scene;
        QVERIFY(scene.isValid());
        auto &[server, api, tree, first, folderId] = scene;
        const QByteArray b = deviceContent(700, 'b');
        QVERIFY(first.write(QStringLiteral("enc/sub/b.txt"), b));
        QVERIFY(first.sync());
        EncryptedDevice second(server.server().url());
        QVERIFY(second.sync());
        QCOMPARE(second.read(QStringLiteral("enc/sub/b.txt")), b);

        const auto alice = Ref::identity(QStringLiteral("alice"));
        const auto rootKey = Ref::readDocument2(storedDocument(*api, folderId), alice).metadataKey;
        const QByteArray subName = subFolderName(tree);
        QVERIFY(!subName.isEmpty());
        const QByteArray subId = QByteArray::number(tree.find("enc/" + subName)->fileId);
        const auto read = Ref::readNestedDocument2(storedDocument(*api, subId), rootKey);
        QVERIFY2(read.error.isEmpty(), qPrintable(read.error));

        Ref::Document2 replaced;
        replaced.metadataKey = rootKey;
        replaced.counter = read.inner.value(QStringLiteral("counter")).toInteger() + 1;
        replaced.files = filesOf(read.inner);
        replaced.folders = foldersOf(read.inner);
        const QByteArray planted = "written by the server";
        replaced.files.append(plantFile(tree, "enc/" + subName, QStringLiteral("planted.txt"), planted));
        const auto outer = Ref::writeDocument2(replaced);
        auto signature = QByteArray::fromBase64(Ref::signDocument2(outer, signer));
        if (flipSignatureByte)
            signature[signature.size() - 10] = char(signature.at(signature.size() - 10) ^ 0x01);
        storeDocument(*api, subId, outer, signature.toBase64());

        const bool succeeded = second.sync();
        QCOMPARE(second.read(QStringLiteral("enc/sub/b.txt")), b);
        if (trusted) {
            QVERIFY2(succeeded, qPrintable(second.errors().join(QLatin1Char('\n'))));
            QCOMPARE(second.read(QStringLiteral("enc/sub/planted.txt")), planted);
            return;
        }
        QVERIFY(!QFile::exists(second.path(QStringLiteral("enc/sub/planted.txt"))));
        QCOMPARE(second.changed(), QStringList());
        QVERIFY2(second.errors().join(QLatin1Char('\n')).contains(refusedText),
            qPrintable(second.errors().join(QLatin1Char('\n'))));
    }

    // The server adds items to the folder's "filedrop", which no signature covers: one under
    // the server name of a listed file (with content of its own there), one under the server
    // name of a nested folder, one under a name of its own. Neither device lets the first two
    // take the place of what they name, and says so; the third moves into the files, and an
    // edit of it goes up under a key of the device's own, not under the dropper's.
    void fileDropsKeepListedEntries()
    {
        EncryptedFolderScene scene;
        QVERIFY(scene.isValid());
        auto &[server, api, tree, first, folderId] = scene;
        const QByteArray a = deviceContent(1000, 'a');
        const QByteArray b = deviceContent(700, 'b');
        QVERIFY(first.write(QStringLiteral("enc/a.txt"), a));
        QVERIFY(first.write(QStringLiteral("enc/sub/b.txt"), b));
        QVERIFY(first.sync());
        EncryptedDevice second(server.server().url());
        QVERIFY(second.sync());
        QCOMPARE(second.read(QStringLiteral("enc/sub/b.txt")), b);

        const auto alice = Ref::identity(QStringLiteral("alice"));
        const auto read = Ref::readDocument2(storedDocument(*api, folderId), alice);
        QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
        const auto listed = filesOf(read.inner);
        QCOMPARE(listed.size(), 1);
        const QString subName = foldersOf(read.inner).key(QStringLiteral("sub"));
        QVERIFY(!subName.isEmpty());

        // Items under keys the server chose, sealed where their names point.
        const auto drop = [&tree](const QString &serverName, const QString &name, char key,
                              const QByteArray &plain) {
            Ref::File file{
                serverName, name, "text/plain", QByteArray(16, key), QByteArray(16, char(key + 1))};
            const auto sealed = EncryptionReference::aesGcmSeal(file.key, file.iv, plain);
            file.tag = sealed.right(16);
            if (!plain.isEmpty())
                tree.putFile("enc/" + serverName.toUtf8(), sealed);
            return file;
        };
        const auto overFile =
            drop(listed.first().encryptedName, QStringLiteral("a.txt"), 'F', "the server's a");
        const auto overFolder = drop(subName, QStringLiteral("a.txt"), 'G', {});
        const QByteArray droppedContent = "dropped by a guest";
        const auto fresh = drop(QStringLiteral("fedcba9876543210fedcba9876543210"),
            QStringLiteral("dropped.txt"), 'H', droppedContent);
        QJsonObject fileDrop;
        for (const auto &file : {overFile, overFolder, fresh})
            fileDrop.insert(
                file.encryptedName, Ref::fileDropItem(Ref::fileObject2(file), QByteArray(16, 'D'), {alice}));
        auto outer = storedDocument(*api, folderId);
        outer.insert(QStringLiteral("filedrop"), fileDrop);
        storeDocument(*api, folderId, outer, api->metadata(folderId)->signature);
        tree.touch(tree.find("enc"));

        // The first run takes the drop in, the next one brings it down.
        for (auto *device : {&first, &second}) {
            (void)device->sync();
            auto errors = device->errors().join(QLatin1Char('\n'));
            (void)device->sync();
            errors += device->errors().join(QLatin1Char('\n'));
            QCOMPARE(device->read(QStringLiteral("enc/a.txt")), a);
            QCOMPARE(device->read(QStringLiteral("enc/sub/b.txt")), b);
            QCOMPARE(device->read(QStringLiteral("enc/dropped.txt")), droppedContent);
            QVERIFY(!QFileInfo::exists(device->path(QStringLiteral("enc/a (2).txt"))));
            QVERIFY2(errors.contains(QLatin1String("already has its server name")), qPrintable(errors));
        }
        const auto stored = storedDocument(*api, folderId);
        QStringList kept{overFile.encryptedName, overFolder.encryptedName};
        kept.sort();
        QCOMPARE(stored.value(QStringLiteral("filedrop")).toObject().keys(), kept);
        const auto after = Ref::readDocument2(stored, alice);
        QVERIFY2(after.error.isEmpty(), qPrintable(after.error));
        QCOMPARE(foldersOf(after.inner).value(subName), QStringLiteral("sub"));
        const auto entry = [&after](const QString &serverName) {
            for (const auto &file : filesOf(after.inner)) {
                if (file.encryptedName == serverName)
                    return file;
            }
            return Ref::File{};
        };
        QCOMPARE(entry(overFile.encryptedName).name, QStringLiteral("a.txt"));
        QCOMPARE(entry(overFile.encryptedName).key, listed.first().key);
        QCOMPARE(entry(fresh.encryptedName).name, QStringLiteral("dropped.txt"));

        // The user's edit of the dropped file is no longer the dropper's to read.
        const QByteArray edited = deviceContent(1500, 'e');
        QVERIFY(first.write(QStringLiteral("enc/dropped.txt"), edited));
        (void)first.sync();
        const auto edit = Ref::readDocument2(storedDocument(*api, folderId), alice);
        const auto *node = tree.find("enc/" + fresh.encryptedName.toUtf8());
        QVERIFY(node);
        const auto editedEntry = [&edit, &fresh] {
            for (const auto &file : filesOf(edit.inner)) {
                if (file.encryptedName == fresh.encryptedName)
                    return file;
            }
            return Ref::File{};
        }();
        QCOMPARE(EncryptionReference::aesGcmOpen(editedEntry.key, editedEntry.iv, node->content),
            std::optional<QByteArray>(edited));
        QVERIFY(!EncryptionReference::aesGcmOpen(fresh.key, editedEntry.iv, node->content));
        QVERIFY(editedEntry.key != fresh.key);
        (void)second.sync();
        QCOMPARE(second.read(QStringLiteral("enc/dropped.txt")), edited);
    }

    // The server puts a plain folder with a file into the encrypted folder, listed in no
    // document: under a name of its own, or under the plain name of a listed folder. Neither
    // device downloads it, each says why, and what the user writes there, a file and a folder,
    // never goes up readable; a listed folder of the same name syncs as ever.
    void unlistedFolder_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("a name of its own") << QByteArray("plainfolder");
        QTest::newRow("the name of a listed folder") << QByteArray("sub");
    }
    void unlistedFolder()
    {
        QFETCH(QByteArray, name);
        const bool shadowsListed = name == "sub";
        EncryptedFolderScene scene;
        QVERIFY(scene.isValid());
        auto &[server, api, tree, first, folderId] = scene;
        const QByteArray a = deviceContent(1000, 'a');
        const QByteArray b = deviceContent(700, 'b');
        QVERIFY(first.write(QStringLiteral("enc/a.txt"), a));
        QVERIFY(first.write(QStringLiteral("enc/sub/b.txt"), b));
        QVERIFY(first.sync());
        EncryptedDevice second(server.server().url());
        QVERIFY(second.sync());

        const QByteArray planted = "planted in plain";
        tree.mkpath("enc/" + name);
        tree.putFile("enc/" + name + "/x.txt", planted);
        const QString folder = QStringLiteral("enc/") + QString::fromUtf8(name);
        for (auto *device : {&first, &second}) {
            const bool synced = device->sync();
            QVERIFY(!QFileInfo::exists(device->path(folder + QStringLiteral("/x.txt"))));
            QCOMPARE(QFileInfo::exists(device->path(folder)), shadowsListed);
            QCOMPARE(device->read(QStringLiteral("enc/a.txt")), a);
            QCOMPARE(device->read(QStringLiteral("enc/sub/b.txt")), b);
            QVERIFY(!synced);
            const auto errors = device->errors().join(QLatin1Char('\n'));
            QVERIFY2(errors.contains(QLatin1String("metadata does not list it")), qPrintable(errors));
        }

        const QByteArray mine = deviceContent(900, 'm');
        const QByteArray y = deviceContent(800, 'y');
        QVERIFY(first.write(folder + QStringLiteral("/mine.txt"), mine));
        QVERIFY(first.write(folder + QStringLiteral("/newdir/y.txt"), y));
        // Once with the server's listing, once more without any change there.
        (void)first.sync();
        (void)first.sync();
        QVERIFY(!tree.find("enc/" + name + "/mine.txt"));
        QVERIFY(!tree.find("enc/" + name + "/newdir"));
        for (const auto &serverName : serverNames(tree, "enc")) {
            const auto *node = tree.find("enc/" + serverName.toUtf8());
            QVERIFY2(node->isDirectory
                    || (!node->content.contains(mine.left(64)) && !node->content.contains(y.left(64))),
                qPrintable(serverName));
        }
        QCOMPARE(first.read(folder + QStringLiteral("/mine.txt")), mine);
        if (!shadowsListed)
            return;
        // The listed folder of that name took them, encrypted.
        (void)second.sync();
        QCOMPARE(second.read(QStringLiteral("enc/sub/mine.txt")), mine);
        QCOMPARE(second.read(QStringLiteral("enc/sub/newdir/y.txt")), y);
        QCOMPARE(second.read(QStringLiteral("enc/sub/b.txt")), b);
    }

    // The server puts an empty folder marked encrypted, without a document, into the encrypted
    // folder, listed in no document and named as the client names its folders: no device takes
    // it for a folder whose creation was cut off, so none makes a document for it.
    void unlistedFolderWithoutDocument()
    {
        EncryptedFolderScene scene;
        QVERIFY(scene.isValid());
        auto &[server, api, tree, first, folderId] = scene;
        QVERIFY(first.write(QStringLiteral("enc/a.txt"), deviceContent(1000, 'a')));
        QVERIFY(first.sync());
        EncryptedDevice second(server.server().url());
        QVERIFY(second.sync());

        const QByteArray name = "0123456789abcdef0123456789abcdef";
        auto *node = tree.mkpath("enc/" + name);
        node->properties.insert(ServerTree::propertyKey(bvNamespaceC, "is-encrypted"), "1");
        tree.touch(node);
        const QByteArray plantedId = QByteArray::number(node->fileId);
        for (int run = 0; run < 2; ++run) {
            for (auto *device : {&first, &second})
                (void)device->sync();
        }
        QVERIFY(!api->metadata(plantedId));
        for (auto *device : {&first, &second})
            QCOMPARE(QDir(device->path(QStringLiteral("enc"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
                QStringList());
    }

    // The server hands back the document both devices read before the last change: neither
    // deletes what came since nor uploads on the older state, and both go on once the server
    // serves the newer document again.
    void replayedOlderDocument()
    {
        EncryptedFolderScene scene;
        QVERIFY(scene.isValid());
        auto &[server, api, tree, first, folderId] = scene;
        const QByteArray a = deviceContent(1000, 'a');
        QVERIFY(first.write(QStringLiteral("enc/a.txt"), a));
        QVERIFY(first.sync());
        const auto older = api->metadata(folderId);
        QVERIFY(older);
        const QByteArray b = deviceContent(2000, 'b');
        QVERIFY(first.write(QStringLiteral("enc/b.txt"), b));
        QVERIFY(first.sync());
        const auto newer = api->metadata(folderId);
        EncryptedDevice second(server.server().url());
        QVERIFY(second.sync());
        QCOMPARE(second.read(QStringLiteral("enc/b.txt")), b);
        const auto namesBefore = serverNames(tree, "enc");

        // Served with a new ETag of the folder, so both devices list it again.
        api->setMetadata(folderId, *older);
        tree.touch(tree.find("enc"));
        const QByteArray a2 = deviceContent(1500, 'c');
        QVERIFY(first.write(QStringLiteral("enc/a.txt"), a2));
        for (auto *device : {&second, &first}) {
            (void)device->sync();
            QVERIFY2(device->errors().join(QLatin1Char('\n')).contains(refusedText),
                qPrintable(device->errors().join(QLatin1Char('\n'))));
            QCOMPARE(device->changed(), QStringList());
            QCOMPARE(device->read(QStringLiteral("enc/b.txt")), b);
        }
        QCOMPARE(serverNames(tree, "enc"), namesBefore);
        QCOMPARE(api->metadata(folderId)->document, older->document);

        api->setMetadata(folderId, *newer);
        tree.touch(tree.find("enc"));
        QVERIFY2(first.sync(), qPrintable(first.errors().join(QLatin1Char('\n'))));
        QVERIFY2(second.sync(), qPrintable(second.errors().join(QLatin1Char('\n'))));
        QCOMPARE(second.read(QStringLiteral("enc/a.txt")), a2);
        QCOMPARE(second.read(QStringLiteral("enc/b.txt")), b);
    }

    // A step that fails after storing its document rolls the folder back; another device that
    // read the withdrawn document meanwhile goes on reading the folder.
    void ownRollbackIsNoReplay()
    {
        EncryptedFolderScene scene;
        QVERIFY(scene.isValid());
        auto &[server, api, tree, first, folderId] = scene;
        const QByteArray a = deviceContent(1000, 'a');
        QVERIFY(first.write(QStringLiteral("enc/a.txt"), a));
        QVERIFY(first.sync());
        EncryptedDevice second(server.server().url());
        QVERIFY(second.sync());
        const auto alice = Ref::identity(QStringLiteral("alice"));
        const auto before = Ref::readDocument2(storedDocument(*api, folderId), alice);
        const auto counter = quint64(before.inner.value(QStringLiteral("counter")).toInteger());

        server.server().faults().add(
            Fault::onPath(QStringLiteral("/enc/[0-9a-f]{32}$")).method("PUT").once().reply(500));
        QVERIFY(first.write(QStringLiteral("enc/b.txt"), deviceContent(500, 'b')));
        QVERIFY(!first.sync());
        QTRY_VERIFY_WITH_TIMEOUT(api->lockToken(folderId).isEmpty(), 20000);

        const auto after = Ref::readDocument2(storedDocument(*api, folderId), alice);
        QVERIFY2(after.error.isEmpty(), qPrintable(after.error));
        QCOMPARE(filesOf(after.inner).size(), 1);
        QCOMPARE(filesOf(after.inner).first().name, QStringLiteral("a.txt"));
        // Above the withdrawn document's counter too, which other devices may have read.
        QVERIFY(quint64(after.inner.value(QStringLiteral("counter")).toInteger()) > counter + 1);

        // As if it had read the document stored under the lock before the rollback.
        second.client->journal().setE2EeMetadataCounter(folderId, counter + 1);
        QVERIFY2(second.sync(), qPrintable(second.errors().join(QLatin1Char('\n'))));
        QVERIFY2(!second.errors().join(QLatin1Char('\n')).contains(refusedText),
            qPrintable(second.errors().join(QLatin1Char('\n'))));
        QCOMPARE(second.read(QStringLiteral("enc/a.txt")), a);
    }

    // As above, and storing the restored document again fails: once, and it is stored on the
    // second try; or for good, and the device still reads the folder it restored, and its next
    // change goes above the withdrawn counter, so the device that read that document reads on.
    // Or the other device, which never read the withdrawn document, writes the next one first,
    // at the withdrawn counter: that one follows the restored document, and is read. The same
    // when the restored document cannot be read after the rollback (as when the run is cut
    // there): the device neither takes it back nor stores it again before the other one writes.
    void ownRollbackStoredAgainLate_data()
    {
        QTest::addColumn<int>("failedStores");
        QTest::addColumn<bool>("restoredUnread");
        QTest::addColumn<bool>("otherWritesFirst");
        QTest::newRow("stored again on the second try") << 1 << false << false;
        QTest::newRow("stored again by the next change") << 2 << false << false;
        QTest::newRow("the other device writes at the withdrawn counter") << 2 << false << true;
        QTest::newRow("the restored document unread") << 0 << true << false;
        QTest::newRow("the restored document unread, the other device writes at the withdrawn counter")
            << 0 << true << true;
    }
    void ownRollbackStoredAgainLate()
    {
        QFETCH(int, failedStores);
        QFETCH(bool, restoredUnread);
        QFETCH(bool, otherWritesFirst);

        EncryptedFolderScene scene;
        QVERIFY(scene.isValid());
        auto &[server, api, tree, first, folderId] = scene;
        const QByteArray a = deviceContent(1000, 'a');
        QVERIFY(first.write(QStringLiteral("enc/a.txt"), a));
        QVERIFY(first.sync());
        EncryptedDevice second(server.server().url());
        QVERIFY(second.sync());
        const auto alice = Ref::identity(QStringLiteral("alice"));
        const auto counter = quint64(Ref::readDocument2(storedDocument(*api, folderId), alice)
                                         .inner.value(QStringLiteral("counter"))
                                         .toInteger());

        auto &faults = server.server().faults();
        faults.add(Fault::onPath(QStringLiteral("/enc/[0-9a-f]{32}$")).method("PUT").once().reply(500));
        if (failedStores > 0) {
            faults.add(Fault::onPath(QStringLiteral("/meta-data/"))
                           .method("PUT")
                           .after(1)
                           .times(failedStores)
                           .reply(502));
        }
        // The read of the restored document, once the rollback arrived.
        const auto watch = connect(&server.server(), &FileServer::requestReceived, this, [&](quint64) {
            const auto request = server.server().journal().last();
            if (restoredUnread && request.method == "DELETE" && request.query.contains("abort=true"))
                faults.add(Fault::onPath(QStringLiteral("/meta-data/")).method("GET").once().reply(500));
        });
        const QByteArray b = deviceContent(500, 'b');
        QVERIFY(first.write(QStringLiteral("enc/b.txt"), b));
        QVERIFY(!first.sync());
        disconnect(watch);
        QTRY_VERIFY_WITH_TIMEOUT(api->lockToken(folderId).isEmpty(), 20000);
        const auto after = Ref::readDocument2(storedDocument(*api, folderId), alice);
        QVERIFY2(after.error.isEmpty(), qPrintable(after.error));
        QCOMPARE(filesOf(after.inner).size(), 1);
        const auto stored = quint64(after.inner.value(QStringLiteral("counter")).toInteger());
        QVERIFY(failedStores == 1 ? stored > counter + 1 : stored == counter);

        if (restoredUnread && otherWritesFirst) {
            // At the withdrawn counter, a document no member signed is refused all the same.
            const auto restored = api->metadata(folderId);
            const auto read = Ref::readDocument2(storedDocument(*api, folderId), alice);
            Ref::Document2 forged;
            forged.metadataKey = read.metadataKey;
            forged.users = {alice};
            forged.counter = qint64(counter + 1);
            forged.files = filesOf(read.inner);
            for (const auto &checksum : read.inner.value(QStringLiteral("keyChecksums")).toArray())
                forged.keyChecksums.append(checksum.toString());
            const auto outer = Ref::writeDocument2(forged);
            storeDocument(*api, folderId, outer, Ref::signDocument2(outer, mallory()));
            tree.touch(tree.find("enc"));
            (void)first.sync();
            QVERIFY2(errorsOf(first).contains(refusedText), qPrintable(errorsOf(first)));
            api->setMetadata(folderId, *restored);
            tree.touch(tree.find("enc"));
        }
        if (otherWritesFirst) {
            const QByteArray z = deviceContent(400, 'z');
            QVERIFY(second.write(QStringLiteral("enc/z.txt"), z));
            QVERIFY2(second.sync(), qPrintable(errorsOf(second)));
            QCOMPARE(quint64(Ref::readDocument2(storedDocument(*api, folderId), alice)
                                 .inner.value(QStringLiteral("counter"))
                                 .toInteger()),
                counter + 1);
            first.client->journal().wipeErrorBlacklist();
            QVERIFY2(first.sync(), qPrintable(errorsOf(first)));
            QCOMPARE(first.read(QStringLiteral("enc/z.txt")), z);
        } else {
            // As if it had read the document stored under the lock before the rollback.
            second.client->journal().setE2EeMetadataCounter(folderId, counter + 1);
        }
        first.client->journal().wipeErrorBlacklist();
        QVERIFY2(first.sync(), qPrintable(first.errors().join(QLatin1Char('\n'))));
        QVERIFY2(second.sync(), qPrintable(second.errors().join(QLatin1Char('\n'))));
        QCOMPARE(second.read(QStringLiteral("enc/a.txt")), a);
        QCOMPARE(second.read(QStringLiteral("enc/b.txt")), b);
    }

    // Removing bob fails at the nested folder's document, and the server rolls "enc" back to
    // the document with bob. The device takes that document again (it replaced it itself, under
    // the folder's own lock), says bob is still a member, syncs on, reads what the other device
    // writes, and removes bob on its next try. The document from before the removal, served
    // again after a later change of the other device or after the removal stood, is refused.
    // Or the restored document cannot be read after the rollback, and the other device, which
    // never read the withdrawn one, writes first: its document lacks the key the removal made,
    // and is read.
    void failedRemovalRollsBack_data()
    {
        QTest::addColumn<QString>("refusedStore");
        QTest::addColumn<bool>("bobWroteLast");
        QTest::addColumn<bool>("restoredUnread");
        QTest::newRow("the nested document's store") << QStringLiteral("nested") << false << false;
        QTest::newRow("the top-level document's store") << QStringLiteral("top-level") << false << false;
        // The document that comes back is judged by the members it was taken with.
        QTest::newRow("the nested document's store, after a document bob signed")
            << QStringLiteral("nested") << true << false;
        QTest::newRow("the nested document's store, the restored document unread")
            << QStringLiteral("nested") << false << true;
    }
    void failedRemovalRollsBack()
    {
        QFETCH(QString, refusedStore);
        QFETCH(bool, bobWroteLast);
        QFETCH(bool, restoredUnread);

        EncryptedFolderScene scene;
        QVERIFY(scene.isValid());
        auto &[server, api, tree, first, folderId] = scene;
        announceTestAuthority(*api);
        QVERIFY(first.write(QStringLiteral("enc/sub/s.txt"), deviceContent(700, 's')));
        QVERIFY(first.sync());
        EncryptedDevice second(server.server().url());
        QVERIFY(second.sync());
        const auto bob = Ref::identity(QStringLiteral("bob"));
        QCOMPARE(changeMembers(first, UpdateE2eeFolderUsersMetadataJob::Add), 200);
        QVERIFY2(first.sync(), qPrintable(errorsOf(first)));
        QVERIFY2(second.sync(), qPrintable(errorsOf(second)));
        if (bobWroteLast) {
            const auto alice = Ref::identity(QStringLiteral("alice"));
            const auto read = Ref::readDocument2(storedDocument(*api, folderId), alice);
            QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
            Ref::Document2 bobs;
            bobs.metadataKey = read.metadataKey;
            bobs.users = {alice, bob};
            bobs.counter = read.inner.value(QStringLiteral("counter")).toInteger() + 1;
            bobs.files = filesOf(read.inner);
            bobs.folders = foldersOf(read.inner);
            bobs.files.append(plantFile(tree, "enc", QStringLiteral("bobs.txt"), "written by bob"));
            for (const auto &checksum : read.inner.value(QStringLiteral("keyChecksums")).toArray())
                bobs.keyChecksums.append(checksum.toString());
            const auto outer = Ref::writeDocument2(bobs);
            storeDocument(*api, folderId, outer, Ref::signDocument2(outer, bob));
            tree.touch(tree.find("enc"));
            QVERIFY2(first.sync(), qPrintable(errorsOf(first)));
            QCOMPARE(first.read(QStringLiteral("enc/bobs.txt")), QByteArray("written by bob"));
        }
        const auto withBob = api->metadata(folderId);
        const QByteArray subId = QByteArray::number(tree.find("enc/" + subFolderName(tree))->fileId);

        const QByteArray refused = refusedStore == QLatin1String("nested") ? subId : folderId;
        server.server().faults().add(
            Fault::onPath(QStringLiteral("/meta-data/%1$").arg(QString::fromLatin1(refused)))
                .method("PUT")
                .once()
                .reply(500));
        // The document the removal stored, as the server held it when the unlock came.
        std::optional<OcsEncryptionHandler::Metadata> withdrawn;
        const auto watch = connect(&server.server(), &FileServer::requestReceived, this, [&](quint64) {
            const auto request = server.server().journal().last();
            if (!withdrawn && request.method == "DELETE" && request.path.contains("/lock/")) {
                withdrawn = api->metadata(folderId);
                if (restoredUnread)
                    server.server().faults().add(
                        Fault::onPath(QStringLiteral("/meta-data/")).method("GET").once().reply(500));
            }
        });
        QString message;
        QVERIFY(changeBobInEnc(first.client->account(), &first.client->journal(),
                    UpdateE2eeFolderUsersMetadataJob::Remove, QSslCertificate(), &message)
            != 200);
        disconnect(watch);
        QVERIFY(withdrawn);
        QVERIFY2(message.contains(QStringLiteral("Bob is still a member")), qPrintable(message));
        QTRY_VERIFY_WITH_TIMEOUT(api->lockToken(folderId).isEmpty(), 20000);
        QVERIFY(namesReadBy(*api, folderId, bob));

        tree.touch(tree.find("enc"));
        if (!restoredUnread)
            QVERIFY2(first.sync(), qPrintable(errorsOf(first)));
        const QByteArray x = deviceContent(800, 'x');
        QVERIFY(second.write(QStringLiteral("enc/x.txt"), x));
        QVERIFY2(second.sync(), qPrintable(errorsOf(second)));
        QVERIFY2(first.sync(), qPrintable(errorsOf(first)));
        QCOMPARE(first.read(QStringLiteral("enc/x.txt")), x);

        for (const bool removed : {false, true}) {
            if (removed) {
                tree.touch(tree.find("enc"));
                QCOMPARE(changeMembers(first, UpdateE2eeFolderUsersMetadataJob::Remove), 200);
                QVERIFY(!namesReadBy(*api, folderId, bob));
                QVERIFY2(first.sync(), qPrintable(errorsOf(first)));
            }
            const auto standing = api->metadata(folderId);
            // The document from before the removal, and the one the failed removal stored.
            for (const auto &replayed : {*withBob, *withdrawn}) {
                api->setMetadata(folderId, replayed);
                tree.touch(tree.find("enc"));
                QVERIFY(first.write(QStringLiteral("enc/y.txt"), deviceContent(300, removed ? 'z' : 'y')));
                (void)first.sync();
                QVERIFY2(errorsOf(first).contains(refusedText), qPrintable(errorsOf(first)));
                QCOMPARE(api->metadata(folderId)->document, replayed.document);
            }
            api->setMetadata(folderId, *standing);
        }
    }

    // A member change is stored, but its unlock is refused, its answer lost, or the job (or the
    // whole process) ends while it waits for it, or its caller lets it go. What was stored stands:
    // the job says so (with the folder still to be unlocked), the document from before the change,
    // served in the very next run, is refused, the lock is lifted without a rollback, and a file
    // written afterwards opens for bob only when he was added. Where no caller heard, the run
    // that reads the stored document again tells the person, once.
    void storedMemberChangeStandsWithoutUnlock_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addColumn<QString>("unlock");
        for (const auto operation :
            {UpdateE2eeFolderUsersMetadataJob::Remove, UpdateE2eeFolderUsersMetadataJob::Add}) {
            const char *what = operation == UpdateE2eeFolderUsersMetadataJob::Remove ? "removal" : "addition";
            for (const char *unlock : {"refused once", "refused", "lost", "cut", "let go", "killed"})
                QTest::addRow("%s, unlock %s", what, unlock) << int(operation) << QString::fromLatin1(unlock);
        }
    }
    void storedMemberChangeStandsWithoutUnlock()
    {
        QFETCH(int, operation);
        QFETCH(QString, unlock);
        const bool removal = operation == UpdateE2eeFolderUsersMetadataJob::Remove;

        EncryptedFolderScene scene;
        QVERIFY(scene.isValid());
        auto &[server, api, tree, first, folderId] = scene;
        announceTestAuthority(*api);
        QVERIFY(first.write(QStringLiteral("enc/sub/s.txt"), deviceContent(700, 's')));
        QVERIFY(first.sync());
        const auto bob = Ref::identity(QStringLiteral("bob"));
        if (removal) {
            QCOMPARE(changeMembers(first, UpdateE2eeFolderUsersMetadataJob::Add), 200);
            QVERIFY2(first.sync(), qPrintable(errorsOf(first)));
        }
        const auto before = api->metadata(folderId);
        QVERIFY(before);

        const auto lockOfEnc = QStringLiteral("/lock/%1$").arg(QString::fromLatin1(folderId));
        auto fault = Fault::onPath(lockOfEnc).method("DELETE");
        // Refused and lost for good (the job tries once more), until the job is done.
        const bool retried = unlock == QLatin1String("refused once");
        if (retried)
            fault.once().reply(500);
        else if (unlock == QLatin1String("refused"))
            fault.reply(500);
        else if (unlock == QLatin1String("lost"))
            fault.closeBeforeReply();
        else
            fault.once().neverAnswer();
        server.server().faults().add(fault);

        auto *job = newChangeOfBob(first, UpdateE2eeFolderUsersMetadataJob::Operation(operation));
        QPointer<UpdateE2eeFolderUsersMetadataJob> guard(job);
        std::optional<int> code;
        QString message;
        connect(job, &UpdateE2eeFolderUsersMetadataJob::finished, this, [&](int result, const QString &text) {
            code = result;
            message = text;
        });
        // A job left waiting goes before what it points at, whatever the row's end.
        const auto dropJob = qScopeGuard([&] { delete guard.data(); });
        bool unlockSent = false;
        const auto watch = connect(&server.server(), &FileServer::requestReceived, this, [&](quint64) {
            const auto request = server.server().journal().last();
            if (request.method == "DELETE" && request.path.contains("/lock/"))
                unlockSent = true;
        });
        job->start(false);
        const bool unheard = unlock == QLatin1String("cut") || unlock == QLatin1String("let go")
            || unlock == QLatin1String("killed");
        if (unlock == QLatin1String("cut") || unlock == QLatin1String("let go")) {
            QVERIFY(QTest::qWaitFor([&] { return unlockSent; }, 20000));
            if (unlock == QLatin1String("cut"))
                delete job;
            else
                job->release();
            QVERIFY(!code);
        } else if (unlock == QLatin1String("killed")) {
            // The process ends while it waits: nothing of the job runs after the store. The job
            // is left waiting, and goes only after the checks.
            QVERIFY(QTest::qWaitFor([&] { return unlockSent; }, 20000));
            QVERIFY(!code);
        } else {
            QVERIFY(QTest::qWaitFor([&] { return code.has_value(); }, 20000));
            QVERIFY(QTest::qWaitFor([&] { return guard.isNull(); }, 20000));
            QCOMPARE(*code, 200);
        }
        if (retried) {
            QVERIFY2(message.isEmpty(), qPrintable(message));
        } else if (code) {
            const QString stands =
                removal ? QStringLiteral("Bob was removed") : QStringLiteral("Bob was added");
            QVERIFY2(message.contains(stands), qPrintable(message));
            QVERIFY2(message.contains(QStringLiteral("unlocked on the next sync")), qPrintable(message));
        }
        disconnect(watch);
        server.server().faults().clear();
        QCOMPARE(api->lockToken(folderId).isEmpty(), retried);
        QCOMPARE(namesReadBy(*api, folderId, bob).has_value(), !removal);
        const auto stood = api->metadata(folderId);

        // In the very next run, before this device read back what it stored, the server hands
        // back the document from before the change.
        api->setMetadata(folderId, *before);
        tree.touch(tree.find("enc"));
        QVERIFY(first.write(QStringLiteral("enc/y.txt"), deviceContent(300, 'y')));
        (void)first.sync();
        QVERIFY2(errorsOf(first).contains(refusedText), qPrintable(errorsOf(first)));
        QCOMPARE(api->metadata(folderId)->document, before->document);

        // Served again, the change is there; the lock is lifted, without a rollback.
        api->setMetadata(folderId, *stood);
        tree.touch(tree.find("enc"));
        first.client->journal().wipeErrorBlacklist();
        QVERIFY2(first.sync(), qPrintable(errorsOf(first)));
        QTRY_VERIFY_WITH_TIMEOUT(api->lockToken(folderId).isEmpty(), 20000);
        const auto bobReads = namesReadBy(*api, folderId, bob);
        if (removal)
            QVERIFY(!bobReads);
        else
            QVERIFY(bobReads && bobReads->contains(QStringLiteral("y.txt")));
        const QString told = removal
            ? QStringLiteral("Bob was removed from the encrypted folder enc, but the step that asked")
            : QStringLiteral("Bob was added to the encrypted folder enc, but the step that asked");
        QCOMPARE(first.messages().filter(told).size(), unheard ? 1 : 0);
        QVERIFY2(first.sync(), qPrintable(errorsOf(first)));
        QCOMPARE(first.messages().filter(told).size(), unheard ? 1 : 0);
    }

    // A member change is cut after its top-level document was stored, while a folder below is
    // still being stored: the job goes without a report and sends the rollback itself. The
    // document the server brings back is this device's own from before the change, and taken;
    // bob is a member as before, and the next run tells the person so.
    void memberChangeCutBeforeItsReportIsRolledBack_data()
    {
        QTest::addColumn<int>("operation");
        QTest::newRow("removal") << int(UpdateE2eeFolderUsersMetadataJob::Remove);
        QTest::newRow("addition") << int(UpdateE2eeFolderUsersMetadataJob::Add);
    }
    void memberChangeCutBeforeItsReportIsRolledBack()
    {
        QFETCH(int, operation);
        const bool removal = operation == UpdateE2eeFolderUsersMetadataJob::Remove;

        EncryptedFolderScene scene;
        QVERIFY(scene.isValid());
        auto &[server, api, tree, first, folderId] = scene;
        announceTestAuthority(*api);
        QVERIFY(first.write(QStringLiteral("enc/sub/s.txt"), deviceContent(700, 's')));
        QVERIFY(first.sync());
        const auto bob = Ref::identity(QStringLiteral("bob"));
        if (removal) {
            QCOMPARE(changeMembers(first, UpdateE2eeFolderUsersMetadataJob::Add), 200);
            QVERIFY2(first.sync(), qPrintable(errorsOf(first)));
        }
        const auto before = api->metadata(folderId);

        // The store of the folder below is never answered.
        server.server().faults().add(
            Fault::onPath(QStringLiteral("/meta-data/(?!0*%1$)[^/]+$").arg(QString::fromLatin1(folderId)))
                .method("PUT")
                .once()
                .neverAnswer());
        auto *job = newChangeOfBob(first, UpdateE2eeFolderUsersMetadataJob::Operation(operation));
        bool finished = false;
        connect(job, &UpdateE2eeFolderUsersMetadataJob::finished, this, [&] { finished = true; });
        int storesOfEnc = 0;
        bool belowSent = false;
        const auto watch = connect(&server.server(), &FileServer::requestReceived, this, [&](quint64) {
            const auto request = server.server().journal().last();
            if (request.method != "PUT" || !request.path.contains("/meta-data/"))
                return;
            if (request.path.endsWith(folderId))
                ++storesOfEnc;
            else
                belowSent = true;
        });
        job->start(false);
        QVERIFY(QTest::qWaitFor([&] { return belowSent; }, 20000));
        disconnect(watch);
        QCOMPARE(storesOfEnc, 1);
        QVERIFY(api->metadata(folderId)->document != before->document);
        delete job;
        QVERIFY(!finished);
        server.server().faults().clear();
        QTRY_VERIFY_WITH_TIMEOUT(api->lockToken(folderId).isEmpty(), 20000);
        QCOMPARE(api->metadata(folderId)->document, before->document);

        tree.touch(tree.find("enc"));
        QVERIFY(first.write(QStringLiteral("enc/y.txt"), deviceContent(300, 'y')));
        QVERIFY2(first.sync(), qPrintable(errorsOf(first)));
        const auto bobReads = namesReadBy(*api, folderId, bob);
        if (removal)
            QVERIFY(bobReads && bobReads->contains(QStringLiteral("y.txt")));
        else
            QVERIFY(!bobReads);
        const QString told = removal ? QStringLiteral("Bob is still a member of the encrypted folder enc")
                                     : QStringLiteral("Bob was not added to the encrypted folder enc");
        QCOMPARE(first.messages().filter(told).size(), 1);
    }

    // The journal keeps where each folder was met; "enc" names neither "enc2" nor "enc2/x".
    void folderPlacesAreWholeComponents()
    {
        TemporaryJournal fixture;
        auto &journal = fixture.journal();
        for (const auto *path : {"enc", "enc/a", "enc/a/b", "enc2", "enc2/x"})
            journal.setE2EeFolderAt(QString::fromLatin1(path), path);
        QStringList found;
        for (const auto &[path, record] : journal.e2EeFoldersAtOrBelow(QStringLiteral("enc"))) {
            QCOMPARE(record, path.toLatin1());
            found << path;
        }
        found.sort();
        QCOMPARE(
            found, (QStringList{QStringLiteral("enc"), QStringLiteral("enc/a"), QStringLiteral("enc/a/b")}));
        journal.deleteE2EeFolderAt(QStringLiteral("enc"));
        QVERIFY(journal.e2EeFolderAt(QStringLiteral("enc")).isEmpty());
        QCOMPARE(journal.e2EeFolderAt(QStringLiteral("enc2")), QByteArray("enc2"));
    }

    // The server gives a folder both devices hold under another id, with its document from
    // before the last change: neither device takes it, and nothing that came since is deleted
    // or rolled back, on a top-level folder as on a nested one.
    void olderDocumentUnderAnotherId_data()
    {
        QTest::addColumn<bool>("nested");
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("earlierRecords");
        for (const bool nested : {false, true}) {
            const char *where = nested ? "nested, " : "top-level, ";
            QTest::addRow("%sthe id with a plus sign", where) << nested << QStringLiteral("plus") << false;
            QTest::addRow("%sa copy under a new id", where) << nested << QStringLiteral("copy") << false;
            QTest::addRow("%swithout an id", where) << nested << QStringLiteral("none") << false;
            QTest::addRow("%sthe id with a plus sign, records of an earlier version", where)
                << nested << QStringLiteral("plus") << true;
        }
    }
    void olderDocumentUnderAnotherId()
    {
        QFETCH(bool, nested);
        QFETCH(QString, how);
        QFETCH(bool, earlierRecords);

        EncryptedFolderScene scene;
        QVERIFY(scene.isValid());
        auto &[server, api, tree, first, topId] = scene;
        const QString dir = nested ? QStringLiteral("enc/sub/") : QStringLiteral("enc/");
        const QByteArray a1 = deviceContent(1000, 'a');
        QVERIFY(first.write(dir + QStringLiteral("a.txt"), a1));
        QVERIFY(first.sync());
        const QByteArray serverPath = nested ? "enc/" + subFolderName(tree) : QByteArray("enc");
        const QByteArray folderId = QByteArray::number(tree.find(serverPath)->fileId);
        const auto older = api->metadata(folderId);
        QVERIFY(older);
        const QByteArray a2 = deviceContent(1200, 'c');
        const QByteArray b = deviceContent(2000, 'b');
        QVERIFY(first.write(dir + QStringLiteral("a.txt"), a2));
        QVERIFY(first.write(dir + QStringLiteral("b.txt"), b));
        QVERIFY(first.sync());
        const auto newer = api->metadata(folderId);
        EncryptedDevice second(server.server().url());
        QVERIFY(second.sync());
        QCOMPARE(second.read(dir + QStringLiteral("b.txt")), b);
        if (earlierRecords) {
            for (auto *device : {&first, &second})
                keepRecordsOfEarlierVersion(device->client->journal());
        }

        QByteArray listedId;
        if (how == QLatin1String("plus")) {
            // "+14" names folder 14 on the server; the journal's spelling rules keep it apart.
            listedId = '+' + folderId;
            listWithId(tree, serverPath, listedId);
            api->setMetadata(folderId, *older);
        } else if (how == QLatin1String("none")) {
            // The folder's own listing names no id, and the server answers for "no id" with the
            // older document; the parent's listing still gives the id.
            listedId = folderId;
            auto &faults = server.server().faults();
            faults.add(
                Fault::onPath(QStringLiteral("/") + QString::fromUtf8(serverPath) + QStringLiteral("/?$"))
                    .method("PROPFIND")
                    .rewriteBody("<hv:fileid>" + folderId + "</hv:fileid>", "<hv:fileid></hv:fileid>"));
            faults.add(Fault::onPath(QStringLiteral("/meta-data/$"))
                           .reply(200, Ref::ocsReply(QJsonDocument::fromJson(older->document).object()),
                               "application/json")
                           .withHeader("X-BV-E2EE-SIGNATURE", older->signature));
            tree.touch(tree.find(serverPath));
        } else {
            listedId = remakeWithNewId(tree, serverPath);
            api->setMetadata(listedId, *older);
        }
        const auto namesBefore = serverNames(tree, "enc");

        const QString expected =
            how == QLatin1String("none") ? QStringLiteral("without an id") : changedFolderText;
        for (auto *device : {&second, &first}) {
            (void)device->sync();
            QVERIFY2(errorsOf(*device).contains(expected), qPrintable(errorsOf(*device)));
            QCOMPARE(device->changed(), QStringList());
            QCOMPARE(device->read(dir + QStringLiteral("a.txt")), a2);
            QCOMPARE(device->read(dir + QStringLiteral("b.txt")), b);
        }
        // Nothing the user writes meanwhile goes into the folder the server now gives.
        QVERIFY(first.write(dir + QStringLiteral("c.txt"), deviceContent(300, 'd')));
        (void)first.sync();
        QCOMPARE(serverNames(tree, "enc"), namesBefore);
        QCOMPARE(api->metadata(listedId)->document,
            how == QLatin1String("none") ? newer->document : older->document);
    }

    // The folder disappears from the server, and the devices drop it; it comes back under a new
    // id with its older document: the place is still known, and nothing of it is taken.
    void folderGoneAndBackUnderANewId()
    {
        EncryptedFolderScene scene;
        QVERIFY(scene.isValid());
        auto &[server, api, tree, first, folderId] = scene;
        QVERIFY(first.write(QStringLiteral("enc/a.txt"), deviceContent(1000, 'a')));
        QVERIFY(first.sync());
        const auto older = api->metadata(folderId);
        QVERIFY(first.write(QStringLiteral("enc/b.txt"), deviceContent(500, 'b')));
        QVERIFY(first.sync());
        EncryptedDevice second(server.server().url());
        QVERIFY(second.sync());

        // What the server keeps of it meanwhile: its properties and the content of its files.
        const auto properties = tree.find("enc")->properties;
        QMap<QByteArray, QByteArray> blobs;
        for (const auto &name : serverNames(tree, "enc"))
            blobs.insert(name.toUtf8(), tree.contentOf("enc/" + name.toUtf8()));
        tree.remove(tree.find("enc"));
        tree.touch(tree.root());
        for (auto *device : {&first, &second}) {
            (void)device->sync();
            QVERIFY(!QFile::exists(device->path(QStringLiteral("enc/b.txt"))));
        }
        auto *back = tree.mkpath("enc");
        back->properties = properties;
        for (auto it = blobs.cbegin(); it != blobs.cend(); ++it)
            tree.putFile("enc/" + it.key(), it.value());
        tree.touch(back);
        const QByteArray newId = QByteArray::number(tree.find("enc")->fileId);
        api->setMetadata(newId, *older);

        for (auto *device : {&second, &first}) {
            (void)device->sync();
            QVERIFY2(errorsOf(*device).contains(changedFolderText), qPrintable(errorsOf(*device)));
            QVERIFY(!QFile::exists(device->path(QStringLiteral("enc/a.txt"))));
        }
        QCOMPARE(api->metadata(newId)->document, older->document);
    }

    // The server lists the folder at a second place as well, under its id, and drops that copy
    // again; then it gives the first place a new id (the one the id property already named) with
    // a first document signed by bob, who holds an issued certificate. The folder never left its
    // place: the place keeps its trust, nothing in it is deleted, and bob reads nothing the user
    // writes there.
    void folderListedTwiceKeepsItsPlace()
    {
        EncryptedFolderScene scene;
        QVERIFY(scene.isValid());
        auto &[server, api, tree, first, folderId] = scene;
        announceTestAuthority(*api);
        const QByteArray a = deviceContent(1000, 'a');
        QVERIFY(first.write(QStringLiteral("enc/a.txt"), a));
        QVERIFY(first.sync());

        const QByteArray newId = "999";
        tree.find("enc")->properties.insert(ServerTree::propertyKey(hvNamespaceC, "id"), "00000999tvtest0");
        tree.touch(tree.find("enc"));
        QVERIFY2(first.sync(), qPrintable(errorsOf(first)));
        tree.copy(tree.find("enc"), tree.root(), "enc2");
        listWithId(tree, "enc2", folderId);
        tree.touch(tree.root());
        QVERIFY2(first.sync(), qPrintable(errorsOf(first)));
        QCOMPARE(first.read(QStringLiteral("enc2/a.txt")), a);
        tree.remove(tree.find("enc2"));
        tree.touch(tree.root());
        QVERIFY2(first.sync(), qPrintable(errorsOf(first)));

        listWithId(tree, "enc", newId);
        const auto bob = Ref::identity(QStringLiteral("bob"));
        Ref::Document2 fresh;
        fresh.metadataKey = QByteArray(16, 'q');
        fresh.users = {Ref::identity(QStringLiteral("alice")), bob};
        fresh.counter = 1;
        const auto outer = Ref::writeDocument2(fresh);
        storeDocument(*api, newId, outer, Ref::signDocument2(outer, bob));

        (void)first.sync();
        QVERIFY2(errorsOf(first).contains(changedFolderText), qPrintable(errorsOf(first)));
        QCOMPARE(first.changed(), QStringList());
        QCOMPARE(first.read(QStringLiteral("enc/a.txt")), a);
        QVERIFY(first.write(QStringLiteral("enc/b.txt"), deviceContent(300, 'b')));
        (void)first.sync();
        QCOMPARE(namesReadBy(*api, newId, bob), std::optional<QStringList>(QStringList()));
        QCOMPARE(storedDocument(*api, newId), outer);
    }

    // The server hands back the document from before a member was removed, under a new id: in
    // the folder's place, or as a new folder beside it. Neither device takes it, and no document
    // the removed member can read lists what the user writes afterwards. Adding, writing and
    // removing with the key rotated go on as before.
    void removedMemberUnderAnotherId_data()
    {
        QTest::addColumn<bool>("beside");
        QTest::newRow("in the folder's place") << false;
        QTest::newRow("as a new folder beside it") << true;
    }
    void removedMemberUnderAnotherId()
    {
        QFETCH(bool, beside);

        EncryptedFolderScene scene;
        QVERIFY(scene.isValid());
        auto &[server, api, tree, first, folderId] = scene;
        announceTestAuthority(*api);
        QVERIFY(first.write(QStringLiteral("enc/a.txt"), deviceContent(1000, 'a')));
        QVERIFY(first.sync());
        EncryptedDevice second(server.server().url());
        QVERIFY(second.sync());

        const auto bob = Ref::identity(QStringLiteral("bob"));
        QCOMPARE(changeMembers(first, UpdateE2eeFolderUsersMetadataJob::Add), 200);
        const QByteArray b = deviceContent(800, 'b');
        QVERIFY(first.write(QStringLiteral("enc/b.txt"), b));
        QVERIFY2(first.sync(), qPrintable(errorsOf(first)));
        QVERIFY2(second.sync(), qPrintable(errorsOf(second)));
        QCOMPARE(second.read(QStringLiteral("enc/b.txt")), b);
        QVERIFY(namesReadBy(*api, folderId, bob)->contains(QStringLiteral("b.txt")));
        const auto beforeRemoval = api->metadata(folderId);

        QCOMPARE(changeMembers(first, UpdateE2eeFolderUsersMetadataJob::Remove), 200);
        const QByteArray c = deviceContent(900, 'c');
        QVERIFY(first.write(QStringLiteral("enc/c.txt"), c));
        QVERIFY2(first.sync(), qPrintable(errorsOf(first)));
        QVERIFY2(second.sync(), qPrintable(errorsOf(second)));
        QCOMPARE(second.read(QStringLiteral("enc/c.txt")), c);
        QVERIFY(!namesReadBy(*api, folderId, bob));

        QString offered = QStringLiteral("enc");
        QByteArray offeredId;
        if (beside) {
            offered = QStringLiteral("enc2");
            offeredId = QByteArray::number(tree.copy(tree.find("enc"), tree.root(), "enc2")->fileId);
            tree.touch(tree.root());
        } else {
            offeredId = remakeWithNewId(tree, "enc");
        }
        api->setMetadata(offeredId, *beforeRemoval);

        for (auto *device : {&second, &first}) {
            (void)device->sync();
            QVERIFY2(errorsOf(*device).contains(refusedText), qPrintable(errorsOf(*device)));
            QCOMPARE(device->read(QStringLiteral("enc/c.txt")), c);
            if (beside)
                QVERIFY(!QFile::exists(device->path(offered + QStringLiteral("/b.txt"))));
        }
        QVERIFY(first.write(offered + QStringLiteral("/d.txt"), deviceContent(400, 'd')));
        (void)first.sync();
        for (const auto &id : {folderId, offeredId}) {
            if (const auto names = namesReadBy(*api, id, bob))
                QVERIFY2(!names->contains(QStringLiteral("d.txt")), id.constData());
        }
    }

    // Another client removes the folder and makes a new one in its place: this device refuses
    // it until the user takes it, and then syncs it as any new folder, both ways.
    void remadeFolderTakenDeliberately()
    {
        EncryptedFolderScene scene;
        QVERIFY(scene.isValid());
        auto &[server, api, tree, first, oldId] = scene;
        QVERIFY(first.write(QStringLiteral("enc/a.txt"), deviceContent(1000, 'a')));
        QVERIFY(first.sync());
        EncryptedDevice second(server.server().url());
        QVERIFY(second.sync());

        QVERIFY(QDir(first.path(QStringLiteral("enc"))).removeRecursively());
        QVERIFY2(first.sync(), qPrintable(errorsOf(first)));
        QVERIFY(!tree.find("enc"));
        QByteArray newId;
        QVERIFY(first.encryptFolder(tree, "enc", newId));
        QVERIFY(newId != oldId);
        const QByteArray c = deviceContent(700, 'c');
        QVERIFY(first.write(QStringLiteral("enc/c.txt"), c));
        QVERIFY2(first.sync(), qPrintable(errorsOf(first)));
        QVERIFY(api->metadata(newId));

        (void)second.sync();
        QVERIFY2(errorsOf(second).contains(changedFolderText), qPrintable(errorsOf(second)));
        QVERIFY2(errorsOf(second).contains(FolderMetadataTrust::takeFolderAnewActionText()),
            qPrintable(errorsOf(second)));
        QCOMPARE(second.changed(), QStringList());
        QVERIFY(QFile::exists(second.path(QStringLiteral("enc/a.txt"))));
        QVERIFY(!QFile::exists(second.path(QStringLiteral("enc/c.txt"))));
        // A second run does not wear the refusal down.
        (void)second.sync();
        QVERIFY2(errorsOf(second).contains(changedFolderText), qPrintable(errorsOf(second)));
        QVERIFY(!QFile::exists(second.path(QStringLiteral("enc/c.txt"))));

        auto &journal = second.client->journal();
        QCOMPARE(FolderMetadataTrust::offeredFolderId(&journal, QStringLiteral("enc")), newId);
        QVERIFY(!FolderMetadataTrust::takeFolderAnew(&journal, QStringLiteral("other")));
        QVERIFY(FolderMetadataTrust::takeFolderAnew(&journal, QStringLiteral("enc")));
        QVERIFY2(second.sync(), qPrintable(errorsOf(second)));
        QCOMPARE(second.read(QStringLiteral("enc/c.txt")), c);
        QVERIFY(FolderMetadataTrust::offeredFolderId(&journal, QStringLiteral("enc")).isEmpty());

        const QByteArray d = deviceContent(600, 'e');
        QVERIFY(second.write(QStringLiteral("enc/d.txt"), d));
        QVERIFY2(second.sync(), qPrintable(errorsOf(second)));
        QVERIFY2(first.sync(), qPrintable(errorsOf(first)));
        QCOMPARE(first.read(QStringLiteral("enc/d.txt")), d);
    }

    // Documents in a format below the one a device holds the folder in, or in one it cannot
    // know, are refused with nothing changed and nothing stored; a device that never held the
    // folder takes a 1.x document as the format allows.
    void olderOrUnknownFormat_data()
    {
        QTest::addColumn<QJsonValue>("version");
        QTest::addColumn<bool>("newDevice");
        QTest::addColumn<QString>("refusal");
        const auto older = QStringLiteral("older format");
        const auto unknown = QStringLiteral("cannot read");
        QTest::newRow("1.0 for a held folder") << QJsonValue(1) << false << older;
        QTest::newRow("3.0 for a held folder") << QJsonValue(QStringLiteral("3.0")) << false << unknown;
        QTest::newRow("3.0 for a new device") << QJsonValue(QStringLiteral("3.0")) << true << unknown;
        QTest::newRow("1.0 for a new device") << QJsonValue(1) << true << QString();
    }
    void olderOrUnknownFormat()
    {
        QFETCH(QJsonValue, version);
        QFETCH(bool, newDevice);
        QFETCH(QString, refusal);

        EncryptedFolderScene scene;
        QVERIFY(scene.isValid());
        auto &[server, api, tree, first, folderId] = scene;
        const QByteArray a = deviceContent(1000, 'a');
        QVERIFY(first.write(QStringLiteral("enc/a.txt"), a));
        QVERIFY(first.sync());
        EncryptedDevice second(server.server().url());
        QVERIFY(second.sync());

        // Made by the server: its own key wrapped for the user's certificate, files it chose.
        Ref::Document1 planted;
        planted.version = version;
        planted.metadataKey = QByteArray(16, 's');
        planted.owner = Ref::identity(QStringLiteral("alice"));
        const QByteArray plantedContent = "written by the server";
        planted.files.append(plantFile(tree, "enc", QStringLiteral("planted.txt"), plantedContent));
        storeDocument(*api, folderId, Ref::writeDocument1(planted), {});
        const auto stored = api->metadata(folderId);
        const auto counters = api->counters(folderId);

        std::unique_ptr<EncryptedDevice> third;
        QList<EncryptedDevice *> devices{&second, &first};
        if (newDevice) {
            third = std::make_unique<EncryptedDevice>(server.server().url());
            devices = {third.get()};
        }
        for (auto *device : std::as_const(devices)) {
            (void)device->sync();
            if (refusal.isEmpty()) {
                QCOMPARE(device->read(QStringLiteral("enc/planted.txt")), plantedContent);
                continue;
            }
            QVERIFY2(errorsOf(*device).contains(refusal), qPrintable(errorsOf(*device)));
            QVERIFY(!QFile::exists(device->path(QStringLiteral("enc/planted.txt"))));
            if (!newDevice) {
                QCOMPARE(device->changed(), QStringList());
                QCOMPARE(device->read(QStringLiteral("enc/a.txt")), a);
            }
        }
        if (refusal.isEmpty())
            return;
        QCOMPARE(api->metadata(folderId)->document, stored->document);
        QCOMPARE(api->counters(folderId), counters);
        QVERIFY(api->lockToken(folderId).isEmpty());
    }

    // A nested folder has no document yet (its first store failed); the upload that then
    // stores its first one fails and rolls it back, so the server holds none again. The
    // withdrawn document's counter is not handed out again: an empty first document goes above
    // it, the other device's next one above that, and each device goes on reading the folder.
    void withdrawnFirstDocument()
    {
        EncryptedFolderScene scene;
        QVERIFY(scene.isValid());
        auto &[server, api, tree, first, folderId] = scene;
        auto &faults = server.server().faults();
        faults.add(Fault::onPath(QStringLiteral("/meta-data/")).method("POST").once().reply(500));
        const QByteArray a = deviceContent(1000, 'a');
        QVERIFY(first.write(QStringLiteral("enc/sub/a.txt"), a));
        QVERIFY(!first.sync());
        const QByteArray subName = subFolderName(tree);
        QVERIFY(!subName.isEmpty());
        const QByteArray subId = QByteArray::number(tree.find("enc/" + subName)->fileId);
        QVERIFY(!api->metadata(subId));

        // The run that next finds the folder without a document makes one before the upload;
        // that store fails too, and the upload's own is the first.
        faults.add(Fault::onPath(QStringLiteral("/meta-data/")).method("POST").once().reply(500));
        faults.add(
            Fault::onPath(QStringLiteral("/enc/[0-9a-f]{32}/[0-9a-f]{32}$")).method("PUT").once().reply(500));
        QVERIFY(!first.sync());
        QTRY_VERIFY_WITH_TIMEOUT(api->lockToken(subId).isEmpty(), 20000);
        const auto rootKey =
            Ref::readDocument2(storedDocument(*api, folderId), Ref::identity(QStringLiteral("alice")))
                .metadataKey;
        const auto again = Ref::readNestedDocument2(storedDocument(*api, subId), rootKey);
        QVERIFY2(again.error.isEmpty(), qPrintable(again.error));
        QVERIFY(filesOf(again.inner).isEmpty());
        QCOMPARE(again.inner.value(QStringLiteral("counter")).toInteger(), 2);

        // The other device never read the withdrawn document.
        EncryptedDevice second(server.server().url());
        QVERIFY2(second.sync(), qPrintable(second.errors().join(QLatin1Char('\n'))));
        const QByteArray b = deviceContent(700, 'b');
        QVERIFY(second.write(QStringLiteral("enc/sub/b.txt"), b));
        QVERIFY2(second.sync(), qPrintable(second.errors().join(QLatin1Char('\n'))));
        first.client->journal().wipeErrorBlacklist();
        QVERIFY2(first.sync(), qPrintable(first.errors().join(QLatin1Char('\n'))));
        QVERIFY2(second.sync(), qPrintable(second.errors().join(QLatin1Char('\n'))));
        QCOMPARE(second.read(QStringLiteral("enc/sub/a.txt")), a);
        QCOMPARE(first.read(QStringLiteral("enc/sub/b.txt")), b);
    }

    // A step that fails after storing its document is rolled back, and the server "restores" an
    // older document than the one the step read: the devices keep their counter floors, nothing
    // is stored again, and no file goes.
    void rollbackToAnOlderDocument()
    {
        EncryptedFolderScene scene;
        QVERIFY(scene.isValid());
        auto &[server, api, tree, first, folderId] = scene;
        QVERIFY(first.write(QStringLiteral("enc/a.txt"), deviceContent(1000, 'a')));
        QVERIFY(first.sync());
        const auto older = api->metadata(folderId);
        const QByteArray b = deviceContent(2000, 'b');
        QVERIFY(first.write(QStringLiteral("enc/b.txt"), b));
        QVERIFY(first.sync());
        EncryptedDevice second(server.server().url());
        QVERIFY(second.sync());
        const auto floor = first.client->journal().e2EeMetadataCounter(folderId);
        QVERIFY(floor);

        server.server().faults().add(
            Fault::onPath(QStringLiteral("/enc/[0-9a-f]{32}$")).method("PUT").once().reply(500));
        api->setRestoreOnAbort(folderId, *older);
        const QByteArray c = deviceContent(500, 'c');
        QVERIFY(first.write(QStringLiteral("enc/c.txt"), c));
        QVERIFY(!first.sync());
        QTRY_VERIFY_WITH_TIMEOUT(api->lockToken(folderId).isEmpty(), 20000);
        QVERIFY(first.client->journal().e2EeMetadataCounter(folderId) > floor);
        QCOMPARE(api->metadata(folderId)->document, older->document);

        tree.touch(tree.find("enc"));
        for (auto *device : {&first, &second}) {
            (void)device->sync();
            QVERIFY2(errorsOf(*device).contains(QStringLiteral("is older")), qPrintable(errorsOf(*device)));
            QCOMPARE(device->read(QStringLiteral("enc/b.txt")), b);
        }
        QCOMPARE(first.read(QStringLiteral("enc/c.txt")), c);
        QCOMPARE(api->metadata(folderId)->document, older->document);
    }

    // A member writes a document whose counter leaves no room for a later one: taken, the next
    // document of this device would carry a counter the others refuse for good. One just below
    // is read, and this device then refuses to write one that cannot grow.
    void counterThatCannotGrow_data()
    {
        QTest::addColumn<QJsonValue>("counter");
        QTest::addColumn<bool>("taken");
        QTest::newRow("the largest unsigned, as text")
            << QJsonValue(QStringLiteral("18446744073709551615")) << false;
        QTest::newRow("the largest signed") << QJsonValue(std::numeric_limits<qint64>::max()) << false;
        QTest::newRow("one below the largest signed")
            << QJsonValue(std::numeric_limits<qint64>::max() - 1) << true;
    }
    void counterThatCannotGrow()
    {
        QFETCH(QJsonValue, counter);
        QFETCH(bool, taken);

        EncryptedFolderScene scene;
        QVERIFY(scene.isValid());
        auto &[server, api, tree, first, folderId] = scene;
        const QByteArray a = deviceContent(1000, 'a');
        QVERIFY(first.write(QStringLiteral("enc/a.txt"), a));
        QVERIFY(first.sync());
        EncryptedDevice second(server.server().url());
        QVERIFY(second.sync());

        const auto alice = Ref::identity(QStringLiteral("alice"));
        const auto read = Ref::readDocument2(storedDocument(*api, folderId), alice);
        QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
        Ref::Document2 written;
        written.metadataKey = read.metadataKey;
        written.users = {alice};
        written.counterValue = counter;
        written.files = filesOf(read.inner);
        for (const auto &checksum : read.inner.value(QStringLiteral("keyChecksums")).toArray())
            written.keyChecksums.append(checksum.toString());
        const auto outer = Ref::writeDocument2(written);
        storeDocument(*api, folderId, outer, Ref::signDocument2(outer, alice));
        tree.touch(tree.find("enc"));

        const QByteArray b = deviceContent(700, 'b');
        if (!taken) {
            for (auto *device : {&second, &first}) {
                (void)device->sync();
                QVERIFY2(errorsOf(*device).contains(QStringLiteral("leaves no room")),
                    qPrintable(errorsOf(*device)));
                QCOMPARE(device->changed(), QStringList());
                QCOMPARE(device->read(QStringLiteral("enc/a.txt")), a);
            }
            QVERIFY(first.write(QStringLiteral("enc/b.txt"), b));
            (void)first.sync();
            QCOMPARE(storedDocument(*api, folderId), outer);
            return;
        }
        QVERIFY2(first.sync(), qPrintable(errorsOf(first)));
        QVERIFY(first.write(QStringLiteral("enc/b.txt"), b));
        QVERIFY(!first.sync());
        QVERIFY2(errorsOf(first).contains(QStringLiteral("cannot grow")), qPrintable(errorsOf(first)));
        QCOMPARE(storedDocument(*api, folderId), outer);
        QVERIFY2(second.sync(), qPrintable(errorsOf(second)));
        QCOMPARE(second.read(QStringLiteral("enc/a.txt")), a);
    }


    // The unlock after a stored upload is answered with an error, and the server then hands back
    // the document from before the upload. What was stored stands (this device sent no rollback):
    // the older document is refused, the file is not taken for deleted on either side, and once
    // the server serves the stored document again the other device gets the file.
    void failedUnlockAfterAnUpload()
    {
        EncryptedFolderScene scene;
        QVERIFY(scene.isValid());
        auto &[server, api, tree, first, folderId] = scene;
        const QByteArray a = deviceContent(1000, 'a');
        QVERIFY(first.write(QStringLiteral("enc/a.txt"), a));
        QVERIFY(first.sync());
        const auto older = api->metadata(folderId);

        // The listings name the folder "00000002", and so does the unlock.
        server.server().faults().add(
            Fault::onPath(QStringLiteral("/lock/0*%1$").arg(QString::fromUtf8(folderId)))
                .method("DELETE")
                .once()
                .reply(500));
        const QByteArray c = deviceContent(500, 'c');
        QVERIFY(first.write(QStringLiteral("enc/c.txt"), c));
        (void)first.sync();
        QVERIFY(!api->lockToken(folderId).isEmpty());
        const auto stored = api->metadata(folderId);
        QVERIFY(stored->document != older->document);
        api->setMetadata(folderId, *older);
        tree.touch(tree.find("enc"));

        for (int run = 0; run < 2; ++run) {
            (void)first.sync();
            QVERIFY2(errorsOf(first).contains(refusedText), qPrintable(errorsOf(first)));
            QCOMPARE(first.read(QStringLiteral("enc/c.txt")), c);
            QCOMPARE(api->metadata(folderId)->document, older->document);
        }
        api->setMetadata(folderId, *stored);
        tree.touch(tree.find("enc"));
        first.client->journal().wipeErrorBlacklist();
        QVERIFY2(first.sync(), qPrintable(errorsOf(first)));
        QTRY_VERIFY_WITH_TIMEOUT(api->lockToken(folderId).isEmpty(), 20000);
        const auto alice = Ref::identity(QStringLiteral("alice"));
        QVERIFY(namesReadBy(*api, folderId, alice)->contains(QStringLiteral("c.txt")));
        EncryptedDevice second(server.server().url());
        QVERIFY2(second.sync(), qPrintable(errorsOf(second)));
        QCOMPARE(second.read(QStringLiteral("enc/c.txt")), c);
        QCOMPARE(second.read(QStringLiteral("enc/a.txt")), a);
    }

    // The user takes the folder the server now gives in place of the one this device synced.
    // Taking it lifts the place's binding, not what is known of the old folder's keys: a document
    // carrying them is held to the old folder's floors, so that folder's newest document is read,
    // but not its document from before a member was removed, after which what the user writes
    // would be readable by the removed member again.
    void takenFolderKeepsTheOldFoldersFloors_data()
    {
        QTest::addColumn<bool>("remadeByOtherDevice");
        QTest::addColumn<bool>("newestDocument");
        QTest::newRow("made anew, with the old folder's document from before the removal") << true << false;
        QTest::newRow("the old folder under a new id, with its document from before the removal")
            << false << false;
        QTest::newRow("the old folder under a new id, with its newest document") << false << true;
    }
    void takenFolderKeepsTheOldFoldersFloors()
    {
        QFETCH(bool, remadeByOtherDevice);
        QFETCH(bool, newestDocument);

        EncryptedFolderScene scene;
        QVERIFY(scene.isValid());
        auto &[server, api, tree, first, oldId] = scene;
        announceTestAuthority(*api);
        const QByteArray a = deviceContent(1000, 'a');
        QVERIFY(first.write(QStringLiteral("enc/a.txt"), a));
        QVERIFY(first.sync());
        EncryptedDevice second(server.server().url());
        QVERIFY(second.sync());

        const auto bob = Ref::identity(QStringLiteral("bob"));
        QCOMPARE(changeMembers(first, UpdateE2eeFolderUsersMetadataJob::Add), 200);
        QVERIFY2(first.sync(), qPrintable(errorsOf(first)));
        const auto beforeRemoval = api->metadata(oldId);
        QCOMPARE(changeMembers(first, UpdateE2eeFolderUsersMetadataJob::Remove), 200);
        const QByteArray c = deviceContent(900, 'c');
        QVERIFY(first.write(QStringLiteral("enc/c.txt"), c));
        QVERIFY2(first.sync(), qPrintable(errorsOf(first)));
        QVERIFY2(second.sync(), qPrintable(errorsOf(second)));
        QCOMPARE(second.read(QStringLiteral("enc/c.txt")), c);
        const auto newest = api->metadata(oldId);

        QByteArray newId;
        const QByteArray e = deviceContent(300, 'e');
        std::optional<OcsEncryptionHandler::Metadata> remade;
        if (remadeByOtherDevice) {
            QVERIFY(QDir(first.path(QStringLiteral("enc"))).removeRecursively());
            QVERIFY2(first.sync(), qPrintable(errorsOf(first)));
            QVERIFY(first.encryptFolder(tree, "enc", newId));
            QVERIFY(first.write(QStringLiteral("enc/e.txt"), e));
            QVERIFY2(first.sync(), qPrintable(errorsOf(first)));
            remade = api->metadata(newId);
        } else {
            newId = remakeWithNewId(tree, "enc");
        }
        api->setMetadata(newId, newestDocument ? *newest : *beforeRemoval);
        tree.touch(tree.find("enc"));

        (void)second.sync();
        QVERIFY2(errorsOf(second).contains(changedFolderText), qPrintable(errorsOf(second)));
        QVERIFY(FolderMetadataTrust::takeFolderAnew(&second.client->journal(), QStringLiteral("enc")));
        const bool synced = second.sync();
        if (newestDocument) {
            QVERIFY2(synced, qPrintable(errorsOf(second)));
            QCOMPARE(second.read(QStringLiteral("enc/a.txt")), a);
            QCOMPARE(second.read(QStringLiteral("enc/c.txt")), c);
            return;
        }
        QVERIFY2(errorsOf(second).contains(refusedText), qPrintable(errorsOf(second)));
        QCOMPARE(second.changed(), QStringList());
        QCOMPARE(second.read(QStringLiteral("enc/c.txt")), c);

        const QByteArray d = deviceContent(400, 'd');
        QVERIFY(second.write(QStringLiteral("enc/d.txt"), d));
        (void)second.sync();
        QCOMPARE(second.read(QStringLiteral("enc/d.txt")), d);
        for (const auto &id : {oldId, newId}) {
            if (const auto names = namesReadBy(*api, id, bob))
                QVERIFY2(!names->contains(QStringLiteral("d.txt")), id.constData());
        }
        if (!remade)
            return;
        // The folder made anew is still the user's to take, once the server gives its own document.
        api->setMetadata(newId, *remade);
        tree.touch(tree.find("enc"));
        first.client->journal().wipeErrorBlacklist();
        second.client->journal().wipeErrorBlacklist();
        QVERIFY2(second.sync(), qPrintable(errorsOf(second)));
        QCOMPARE(second.read(QStringLiteral("enc/e.txt")), e);
        QVERIFY2(first.sync(), qPrintable(errorsOf(first)));
        QCOMPARE(first.read(QStringLiteral("enc/d.txt")), d);
    }

    // The server keeps what one device stored from the other: the second device, served the
    // document from before, stores its own document under the counter the first one used; then
    // the server hands it the first device's document. One counter names one document: the
    // other one is refused, and nothing the second device wrote is deleted. Its own document,
    // served again, is read as before. In the top-level folder as in a nested one.
    void twoDocumentsWithOneCounter_data()
    {
        QTest::addColumn<QString>("dir");
        QTest::newRow("top-level") << QStringLiteral("enc/");
        QTest::newRow("nested") << QStringLiteral("enc/sub/");
    }
    void twoDocumentsWithOneCounter()
    {
        QFETCH(QString, dir);
        EncryptedFolderScene scene;
        QVERIFY(scene.isValid());
        auto &[server, api, tree, first, topId] = scene;
        const QByteArray a = deviceContent(1000, 'a');
        QVERIFY(first.write(dir + QStringLiteral("a.txt"), a));
        QVERIFY(first.sync());
        EncryptedDevice second(server.server().url());
        QVERIFY(second.sync());
        const bool nested = dir != QLatin1String("enc/");
        const QByteArray serverPath = nested ? "enc/" + subFolderName(tree) : QByteArray("enc");
        const QByteArray folderId = QByteArray::number(tree.find(serverPath)->fileId);
        const auto before = api->metadata(folderId);

        QVERIFY(first.write(dir + QStringLiteral("x.txt"), deviceContent(600, 'x')));
        QVERIFY2(first.sync(), qPrintable(errorsOf(first)));
        const auto firstDocument = api->metadata(folderId);
        api->setMetadata(folderId, *before);
        tree.touch(tree.find(serverPath));

        const QByteArray y = deviceContent(800, 'y');
        QVERIFY(second.write(dir + QStringLiteral("y.txt"), y));
        (void)second.sync();
        const auto alice = Ref::identity(QStringLiteral("alice"));
        const auto rootKey = Ref::readDocument2(storedDocument(*api, topId), alice).metadataKey;
        const auto read = [&](const OcsEncryptionHandler::Metadata &stored) {
            const auto outer = QJsonDocument::fromJson(stored.document).object();
            return nested ? Ref::readNestedDocument2(outer, rootKey) : Ref::readDocument2(outer, alice);
        };
        const auto secondDocument = api->metadata(folderId);
        QVERIFY(filesOf(read(*secondDocument).inner).size() == 2);
        QCOMPARE(read(*secondDocument).inner.value(QStringLiteral("counter")).toInteger(),
            read(*firstDocument).inner.value(QStringLiteral("counter")).toInteger());

        api->setMetadata(folderId, *firstDocument);
        tree.touch(tree.find(serverPath));
        for (int run = 0; run < 2; ++run) {
            (void)second.sync();
            QVERIFY2(errorsOf(second).contains(refusedText), qPrintable(errorsOf(second)));
            QCOMPARE(second.changed(), QStringList());
            QCOMPARE(second.read(dir + QStringLiteral("y.txt")), y);
            QCOMPARE(second.read(dir + QStringLiteral("a.txt")), a);
        }
        QCOMPARE(api->metadata(folderId)->document, firstDocument->document);

        // The first device's file stays unlisted there, and is not downloaded.
        api->setMetadata(folderId, *secondDocument);
        tree.touch(tree.find(serverPath));
        (void)second.sync();
        QVERIFY2(!errorsOf(second).contains(refusedText), qPrintable(errorsOf(second)));
        QCOMPARE(second.read(dir + QStringLiteral("y.txt")), y);
    }

    // The server removes the encrypted folder "café" (composed) and lists "café" (decomposed,
    // it looks the same) under a new id with a first document of its own members. The journal
    // takes both spellings for one name, and so does the trust: the place is known, the folder
    // there is refused, and what the user writes there is not given to the server's member.
    void knownFolderInAnotherSpelling()
    {
        EncryptedFolderScene scene;
        QVERIFY(scene.isValid());
        auto &[server, api, tree, first, encId] = scene;
        Q_UNUSED(encId)
        announceTestAuthority(*api);
        const QString composed = QStringLiteral("caf\u00e9");
        const QString decomposed = QStringLiteral("cafe\u0301");
        QByteArray folderId;
        QVERIFY(first.encryptFolder(tree, composed.toUtf8(), folderId));
        const QByteArray a = deviceContent(1000, 'a');
        QVERIFY(first.write(composed + QStringLiteral("/a.txt"), a));
        QVERIFY2(first.sync(), qPrintable(errorsOf(first)));
        EncryptedDevice second(server.server().url());
        QVERIFY2(second.sync(), qPrintable(errorsOf(second)));
        QCOMPARE(second.read(composed + QStringLiteral("/a.txt")), a);

        auto *old = tree.find(composed.toUtf8());
        auto *respelled = tree.copy(old, tree.root(), decomposed.toUtf8());
        tree.remove(old);
        tree.touch(respelled);
        const QByteArray newId = QByteArray::number(respelled->fileId);
        const auto bob = Ref::identity(QStringLiteral("bob"));
        Ref::Document2 planted;
        planted.metadataKey = QByteArray(16, 'p');
        planted.users = {Ref::identity(QStringLiteral("alice")), bob};
        planted.counter = 1;
        const QByteArray plantedContent = "written by the server";
        planted.files.append(
            plantFile(tree, decomposed.toUtf8(), QStringLiteral("planted.txt"), plantedContent));
        const auto outer = Ref::writeDocument2(planted);
        storeDocument(*api, newId, outer, Ref::signDocument2(outer, bob));

        for (auto *device : {&second, &first}) {
            (void)device->sync();
            QVERIFY2(errorsOf(*device).contains(changedFolderText), qPrintable(errorsOf(*device)));
            for (const auto &spelling : {composed, decomposed})
                QVERIFY(!QFile::exists(device->path(spelling + QStringLiteral("/planted.txt"))));
        }
        QVERIFY(first.write(decomposed + QStringLiteral("/b.txt"), deviceContent(300, 'b')));
        QVERIFY(first.write(composed + QStringLiteral("/c.txt"), deviceContent(300, 'c')));
        (void)first.sync();
        const auto names = namesReadBy(*api, newId, bob);
        QVERIFY(names);
        QVERIFY2(!names->contains(QStringLiteral("b.txt")) && !names->contains(QStringLiteral("c.txt")),
            qPrintable(names->join(QLatin1Char(' '))));
        QCOMPARE(storedDocument(*api, newId), outer);
    }

    // The server moves the top-level folder (same id, new path), by name or into a plain folder:
    // each device moves its local folder along, downloads nothing again, and the trust goes with
    // the folder, so another folder the server then gives at the new place is refused.
    void movedTopLevelFolder_data()
    {
        QTest::addColumn<QString>("target");
        QTest::newRow("renamed") << QStringLiteral("moved");
        QTest::newRow("into a plain folder") << QStringLiteral("plain/moved");
    }
    void movedTopLevelFolder()
    {
        QFETCH(QString, target);
        const QByteArray serverTarget = target.toUtf8();
        EncryptedFolderScene scene;
        QVERIFY(scene.isValid());
        auto &[server, api, tree, first, folderId] = scene;
        announceTestAuthority(*api);
        const QByteArray a = deviceContent(1000, 'a');
        QVERIFY(first.write(QStringLiteral("enc/a.txt"), a));
        QVERIFY(first.write(QStringLiteral("enc/sub/b.txt"), deviceContent(700, 'b')));
        QVERIFY(first.sync());
        EncryptedDevice second(server.server().url());
        QVERIFY(second.sync());

        // The file on the disk, not one downloaded in its place.
        const auto inode = [](const QString &path) -> qulonglong {
            struct stat info = {};
            return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
        };
        const auto firstInode = inode(first.path(QStringLiteral("enc/a.txt")));
        const auto secondInode = inode(second.path(QStringLiteral("enc/a.txt")));
        QVERIFY(firstInode && secondInode);

        if (target.contains(QLatin1Char('/')))
            tree.mkpath("plain");
        auto *parent = target.contains(QLatin1Char('/')) ? tree.find("plain") : tree.root();
        tree.touch(tree.move(tree.find("enc"), parent, "moved"));
        for (auto *device : {&second, &first}) {
            QVERIFY2(device->sync(), qPrintable(errorsOf(*device)));
            QVERIFY(!QFileInfo::exists(device->path(QStringLiteral("enc"))));
            QCOMPARE(inode(device->path(target + QStringLiteral("/a.txt"))),
                device == &first ? firstInode : secondInode);
            QCOMPARE(device->read(target + QStringLiteral("/a.txt")), a);
            QCOMPARE(device->read(target + QStringLiteral("/sub/b.txt")), deviceContent(700, 'b'));
        }
        const QByteArray c = deviceContent(500, 'c');
        QVERIFY(second.write(target + QStringLiteral("/c.txt"), c));
        QVERIFY2(second.sync(), qPrintable(errorsOf(second)));
        QVERIFY2(first.sync(), qPrintable(errorsOf(first)));
        QCOMPARE(first.read(target + QStringLiteral("/c.txt")), c);

        // The new place is the folder's now: another folder there is refused.
        const auto newId = remakeWithNewId(tree, serverTarget);
        const auto bob = Ref::identity(QStringLiteral("bob"));
        Ref::Document2 fresh;
        fresh.metadataKey = QByteArray(16, 'q');
        fresh.users = {Ref::identity(QStringLiteral("alice")), bob};
        fresh.counter = 1;
        const auto outer = Ref::writeDocument2(fresh);
        storeDocument(*api, newId, outer, Ref::signDocument2(outer, bob));
        (void)first.sync();
        QVERIFY2(errorsOf(first).contains(changedFolderText), qPrintable(errorsOf(first)));
        QCOMPARE(first.changed(), QStringList());
        QCOMPARE(first.read(target + QStringLiteral("/c.txt")), c);
        QVERIFY(first.write(target + QStringLiteral("/d.txt"), deviceContent(300, 'd')));
        (void)first.sync();
        QCOMPARE(namesReadBy(*api, newId, bob), std::optional<QStringList>(QStringList()));
    }

    // The place a followed move left keeps its trust: a new folder the server lists there is
    // taken when one of the members the moved folder had there signed its first document (the
    // user making it anew on another device), and refused with nothing downloaded when the
    // server's own member signed it, or a member removed before the move.
    void vacatedPlaceKeepsItsTrust_data()
    {
        QTest::addColumn<QString>("maker");
        QTest::newRow("made anew by the user on another device") << QStringLiteral("user");
        QTest::newRow("signed by a member the server issued") << QStringLiteral("server");
        QTest::newRow("signed by a member removed before the move") << QStringLiteral("removed");
    }
    void vacatedPlaceKeepsItsTrust()
    {
        QFETCH(QString, maker);
        EncryptedFolderScene scene;
        QVERIFY(scene.isValid());
        auto &[server, api, tree, first, folderId] = scene;
        announceTestAuthority(*api);
        const QByteArray a = deviceContent(1000, 'a');
        QVERIFY(first.write(QStringLiteral("enc/a.txt"), a));
        QVERIFY(first.sync());
        EncryptedDevice second(server.server().url());
        QVERIFY(second.sync());
        if (maker == QLatin1String("removed")) {
            QCOMPARE(changeMembers(first, UpdateE2eeFolderUsersMetadataJob::Add), 200);
            QVERIFY2(first.sync(), qPrintable(errorsOf(first)));
            QCOMPARE(changeMembers(first, UpdateE2eeFolderUsersMetadataJob::Remove), 200);
            QVERIFY2(first.sync(), qPrintable(errorsOf(first)));
        }

        tree.touch(tree.move(tree.find("enc"), tree.root(), "A2"));
        for (auto *device : {&first, &second}) {
            QVERIFY2(device->sync(), qPrintable(errorsOf(*device)));
            QCOMPARE(device->read(QStringLiteral("A2/a.txt")), a);
            QVERIFY(!QFileInfo::exists(device->path(QStringLiteral("enc"))));
        }

        const QByteArray made = deviceContent(600, 'n');
        QByteArray newId;
        if (maker == QLatin1String("user")) {
            QVERIFY(second.encryptFolder(tree, "enc", newId));
            QVERIFY(second.write(QStringLiteral("enc/n.txt"), made));
            QVERIFY2(second.sync(), qPrintable(errorsOf(second)));
            QVERIFY2(first.sync(), qPrintable(errorsOf(first)));
            QCOMPARE(first.read(QStringLiteral("enc/n.txt")), made);
            return;
        }
        newId = QByteArray::number(tree.copy(tree.find("A2"), tree.root(), "enc")->fileId);
        tree.touch(tree.root());
        const auto bob = Ref::identity(QStringLiteral("bob"));
        Ref::Document2 planted;
        planted.metadataKey = QByteArray(16, 'p');
        planted.users = {Ref::identity(QStringLiteral("alice")), bob};
        planted.counter = 1;
        planted.files.append(plantFile(tree, "enc", QStringLiteral("planted.txt"), made));
        const auto outer = Ref::writeDocument2(planted);
        storeDocument(*api, newId, outer, Ref::signDocument2(outer, bob));

        (void)first.sync();
        QVERIFY2(errorsOf(first).contains(changedFolderText), qPrintable(errorsOf(first)));
        QVERIFY(!QFileInfo::exists(first.path(QStringLiteral("enc/planted.txt"))));
        QVERIFY(!QFileInfo::exists(first.path(QStringLiteral("enc/a.txt"))));
        QCOMPARE(
            FolderMetadataTrust::offeredFolderId(&first.client->journal(), QStringLiteral("enc")), newId);
        // What the user writes there reaches nobody: neither in the clear, nor for bob.
        const QByteArray d = deviceContent(400, 'd');
        QVERIFY(first.write(QStringLiteral("enc/d.txt"), d));
        (void)first.sync();
        QCOMPARE(storedDocument(*api, newId), outer);
        QVERIFY(!tree.find("enc/d.txt"));
        for (const auto &name : serverNames(tree, "enc"))
            QVERIFY2(!tree.contentOf("enc/" + name.toUtf8()).contains(d.left(64)), qPrintable(name));
        QCOMPARE(first.read(QStringLiteral("A2/a.txt")), a);
    }

    // On another device the user deletes a top-level encrypted folder and moves another one onto
    // its name. This device takes it for the move it is: the folder that was there goes as one
    // deleted on the server, the moved one is renamed on the disk (the same files, nothing
    // downloaded), and an edit made inside it meanwhile goes up encrypted. An edit made here in
    // the deleted folder keeps that folder: the user is told why the moved one does not come and
    // what to do, and once the edit is moved elsewhere it comes.
    void moveOntoDeletedFolder_data()
    {
        QTest::addColumn<bool>("editedHere");
        QTest::addColumn<bool>("editedInDeleted");
        QTest::newRow("unchanged here") << false << false;
        QTest::newRow("edited here meanwhile") << true << false;
        QTest::newRow("the deleted folder edited here") << false << true;
    }
    void moveOntoDeletedFolder()
    {
        QFETCH(bool, editedHere);
        QFETCH(bool, editedInDeleted);
        EncryptedFolderScene scene;
        QVERIFY(scene.isValid());
        auto &[server, api, tree, first, folderId] = scene;
        QByteArray otherId;
        QVERIFY(first.encryptFolder(tree, "B", otherId));
        const QByteArray a = deviceContent(1000, 'a');
        QVERIFY(first.write(QStringLiteral("enc/a.txt"), a));
        QVERIFY(first.write(QStringLiteral("enc/sub/s.txt"), deviceContent(200, 's')));
        QVERIFY(first.write(QStringLiteral("B/old.txt"), deviceContent(700, 'o')));
        QVERIFY2(first.sync(), qPrintable(errorsOf(first)));
        const auto inode = [](const QString &path) -> qulonglong {
            struct stat info = {};
            return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
        };
        const auto before = inode(first.path(QStringLiteral("enc/sub/s.txt")));
        QVERIFY(before);

        tree.remove(tree.find("B"));
        tree.touch(tree.move(tree.find("enc"), tree.root(), "B"));
        const QByteArray edited = deviceContent(1300, 'e');
        if (editedHere)
            QVERIFY(first.write(QStringLiteral("enc/a.txt"), edited));
        if (editedInDeleted) {
            QVERIFY(first.write(QStringLiteral("B/old.txt"), edited));
            for (int run = 0; run < 2; ++run) {
                (void)first.sync();
                const auto errors = errorsOf(first);
                QVERIFY2(!errors.contains(QStringLiteral("not supported")), qPrintable(errors));
                QVERIFY2(errors.contains(QStringLiteral("The folder B was replaced on the server while it "
                                                        "holds changes made here; they are kept in B")),
                    qPrintable(errors));
            }
            QCOMPARE(first.read(QStringLiteral("B/old.txt")), edited);
            for (const auto &name : serverNames(tree, "B"))
                QVERIFY2(!tree.contentOf("B/" + name.toUtf8()).contains(edited.left(64)), qPrintable(name));
            // Moved elsewhere, the edit goes up there, and the folder comes as moved.
            QVERIFY(QDir().mkpath(first.path(QStringLiteral("kept"))));
            QVERIFY(QFile::rename(
                first.path(QStringLiteral("B/old.txt")), first.path(QStringLiteral("kept/old.txt"))));
        }
        // The folder in the way goes first; the move follows in the run it asks for.
        QVERIFY2(first.sync(), qPrintable(errorsOf(first)));
        QVERIFY2(first.sync(), qPrintable(errorsOf(first)));
        QVERIFY2(first.sync(), qPrintable(errorsOf(first)));
        QCOMPARE(first.changed(), QStringList());
        QVERIFY(!QFileInfo::exists(first.path(QStringLiteral("enc"))));
        QVERIFY(!QFileInfo::exists(first.path(QStringLiteral("B/old.txt"))));
        QCOMPARE(first.read(QStringLiteral("B/a.txt")), editedHere ? edited : a);
        QCOMPARE(inode(first.path(QStringLiteral("B/sub/s.txt"))), before);

        const QRegularExpression random(QStringLiteral("^[0-9a-f]{32}(/[0-9a-f]{32})?$"));
        for (const auto &name : serverNames(tree, "B"))
            QVERIFY2(random.match(name).hasMatch(), qPrintable(name));
        EncryptedDevice second(server.server().url());
        QVERIFY2(second.sync(), qPrintable(errorsOf(second)));
        QCOMPARE(second.read(QStringLiteral("B/a.txt")), editedHere ? edited : a);
        QCOMPARE(second.read(QStringLiteral("B/old.txt")), QByteArray("<missing>"));
        if (editedInDeleted)
            QCOMPARE(second.read(QStringLiteral("kept/old.txt")), edited);
    }

    // The device's trust outlives the journal: connected anew, with its journal moved aside or
    // as a second connection of the same folder, it is still held to what it accepted. The
    // server hands it the document from before bob was removed, or one of its own members: it
    // is refused, nothing of it is taken, and bob reads nothing the user writes there.
    void trustOutlivesTheJournal_data()
    {
        QTest::addColumn<EncryptedDevice::Reconnection>("how");
        QTest::addColumn<bool>("serversOwnMembers");
        QTest::addColumn<bool>("newId");
        QTest::addColumn<bool>("respelled");
        const QList<QPair<const char *, EncryptedDevice::Reconnection>> connections{
            {"connected anew", EncryptedDevice::Reconnection::Anew},
            {"journal moved aside", EncryptedDevice::Reconnection::JournalMovedAside},
            {"second connection", EncryptedDevice::Reconnection::SecondFolder},
        };
        for (const auto &[name, how] : connections) {
            QTest::addRow("%s, the document from before the removal", name) << how << false << false << false;
            QTest::addRow("%s, the server's own members", name) << how << true << false << false;
            QTest::addRow("%s, the server's own members under a new id", name)
                << how << true << true << false;
        }
        // The store is found by the server, not by how its address was typed.
        const auto second = EncryptedDevice::Reconnection::SecondFolder;
        QTest::newRow("second connection by another spelling, the document from before the removal")
            << second << false << false << true;
        QTest::newRow("second connection by another spelling, the server's own members")
            << second << true << false << true;
    }
    void trustOutlivesTheJournal()
    {
        QFETCH(EncryptedDevice::Reconnection, how);
        QFETCH(bool, serversOwnMembers);
        QFETCH(bool, newId);
        QFETCH(bool, respelled);

        EncryptedFolderScene scene;
        QVERIFY(scene.isValid());
        auto &[server, api, tree, first, encId] = scene;
        QByteArray folderId = encId;
        announceTestAuthority(*api);
        QVERIFY(first.write(QStringLiteral("enc/a.txt"), deviceContent(1000, 'a')));
        QVERIFY(first.sync());
        EncryptedDevice second(server.server().url());
        QVERIFY(second.sync());

        const auto bob = Ref::identity(QStringLiteral("bob"));
        QCOMPARE(changeMembers(first, UpdateE2eeFolderUsersMetadataJob::Add), 200);
        QVERIFY2(first.sync(), qPrintable(errorsOf(first)));
        QVERIFY2(second.sync(), qPrintable(errorsOf(second)));
        const auto beforeRemoval = api->metadata(folderId);
        QCOMPARE(changeMembers(first, UpdateE2eeFolderUsersMetadataJob::Remove), 200);
        const QByteArray c = deviceContent(900, 'c');
        QVERIFY(first.write(QStringLiteral("enc/c.txt"), c));
        QVERIFY2(first.sync(), qPrintable(errorsOf(first)));
        QVERIFY2(second.sync(), qPrintable(errorsOf(second)));
        QCOMPARE(second.read(QStringLiteral("enc/c.txt")), c);

        QUrl address;
        if (respelled) {
            const QUrl url = server.server().url();
            address = QUrl(QStringLiteral("HTTP://%1:%2/").arg(url.host().toUpper()).arg(url.port()));
        }
        QVERIFY(second.reconnect(how, address));
        const QByteArray plantedContent = "written by the server";
        if (newId)
            folderId = remakeWithNewId(tree, "enc");
        if (serversOwnMembers) {
            Ref::Document2 planted;
            planted.metadataKey = QByteArray(16, 'p');
            planted.users = {Ref::identity(QStringLiteral("alice")), bob};
            planted.counter = 1;
            planted.files.append(plantFile(tree, "enc", QStringLiteral("planted.txt"), plantedContent));
            const auto outer = Ref::writeDocument2(planted);
            storeDocument(*api, folderId, outer, Ref::signDocument2(outer, bob));
        } else {
            api->setMetadata(folderId, *beforeRemoval);
        }
        tree.touch(tree.find("enc"));
        const auto stored = api->metadata(folderId);

        (void)second.sync();
        QVERIFY2(errorsOf(second).contains(refusedText), qPrintable(errorsOf(second)));
        QVERIFY(!QFile::exists(second.path(QStringLiteral("enc/planted.txt"))));
        QVERIFY(second.write(QStringLiteral("enc/d.txt"), deviceContent(400, 'd')));
        (void)second.sync();
        if (const auto names = namesReadBy(*api, folderId, bob))
            QVERIFY2(!names->contains(QStringLiteral("d.txt")), qPrintable(names->join(QLatin1Char(' '))));
        QCOMPARE(api->metadata(folderId)->document, stored->document);
    }

    // Spellings of one address find one store; another server, port, path or host name (even
    // for the same machine) another.
    void storeOfAnAddress_data()
    {
        QTest::addColumn<QString>("one");
        QTest::addColumn<QString>("other");
        QTest::addColumn<bool>("same");
        const QString base = QStringLiteral("https://cloud.example/dav");
        QTest::newRow("trailing slash") << base << QStringLiteral("https://cloud.example/dav/") << true;
        QTest::newRow("scheme and host in capitals")
            << base << QStringLiteral("HTTPS://Cloud.EXAMPLE/dav") << true;
        QTest::newRow("default https port")
            << base << QStringLiteral("https://cloud.example:443/dav") << true;
        QTest::newRow("default http port")
            << QStringLiteral("http://cloud.example") << QStringLiteral("http://cloud.example:80/") << true;
        QTest::newRow("user information")
            << base << QStringLiteral("https://alice:pw@cloud.example/dav") << true;
        QTest::newRow("bare root") << QStringLiteral("https://cloud.example")
                                   << QStringLiteral("https://cloud.example/") << true;
        QTest::newRow("dot segments") << base << QStringLiteral("https://cloud.example/x/../dav/.") << true;
        QTest::newRow("doubled slashes") << QStringLiteral("https://cloud.example/a/dav")
                                         << QStringLiteral("https://cloud.example/a//dav") << true;
        QTest::newRow("doubled slashes before the path and at its end")
            << base << QStringLiteral("https://cloud.example//dav//") << true;
        QTest::newRow("doubled slash before a dot segment")
            << QStringLiteral("https://cloud.example/b") << QStringLiteral("https://cloud.example/a//../b")
            << true;
        QTest::newRow("an escape in lower case") << QStringLiteral("https://cloud.example/d%C3%A9")
                                                 << QStringLiteral("https://cloud.example/d%c3%a9") << true;
        QTest::newRow("doubled slashes among dot segments")
            << QStringLiteral("https://cloud.example/a/b/c")
            << QStringLiteral("https://cloud.example/a/.//b//c/./") << true;
        QTest::newRow("an escaped slash") << QStringLiteral("https://cloud.example/a/b")
                                          << QStringLiteral("https://cloud.example/a%2Fb") << false;
        QTest::newRow("another port") << base << QStringLiteral("https://cloud.example:8443/dav") << false;
        QTest::newRow("the http port on https")
            << base << QStringLiteral("https://cloud.example:80/dav") << false;
        QTest::newRow("another path") << base << QStringLiteral("https://cloud.example/dav2") << false;
        QTest::newRow("path in capitals") << base << QStringLiteral("https://cloud.example/DAV") << false;
        QTest::newRow("plain http") << base << QStringLiteral("http://cloud.example/dav") << false;
        QTest::newRow("another name of the machine")
            << QStringLiteral("https://localhost/dav") << QStringLiteral("https://127.0.0.1/dav") << false;
    }
    void storeOfAnAddress()
    {
        QFETCH(QString, one);
        QFETCH(QString, other);
        QFETCH(bool, same);
        const auto name = [](const QString &address) {
            return e2eeTrustStoreFileName(QStringLiteral("alice"), QUrl(address));
        };
        QCOMPARE(name(one) == name(other), same);
        QVERIFY(name(one) != e2eeTrustStoreFileName(QStringLiteral("bob"), QUrl(one)));
    }

    // The normal form keeps each escape once, as the address has it.
    void normalisedAddressKeepsEscapes_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("normalised");
        QTest::newRow("an escaped letter") << QStringLiteral("https://cloud.example/d%C3%A9/dav/")
                                           << QStringLiteral("https://cloud.example/d%C3%A9/dav");
        QTest::newRow("an escaped slash between doubled ones") << QStringLiteral(
            "https://cloud.example//a%2Fb//") << QStringLiteral("https://cloud.example/a%2Fb");
        QTest::newRow("a letter typed plainly") << QStringLiteral("https://cloud.example/d\u00e9")
                                                << QStringLiteral("https://cloud.example/d%C3%A9");
    }
    void normalisedAddressKeepsEscapes()
    {
        QFETCH(QString, address);
        QFETCH(QString, normalised);
        QCOMPARE(normalisedServerAddress(QUrl(address)), normalised);
    }

    // A store an earlier version named after the address as it was typed, or after its earlier
    // normal form (doubled slashes kept, escapes encoded twice), is still found, and takes the
    // name of the normalised address.
    void storeOfAnEarlierVersionIsFound_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("earlierName");
        const QString address = QStringLiteral("http://127.0.0.1:8080/cl%C3%A9//cloud/");
        QTest::newRow("as typed") << address << QUrl(address).toString();
        QTest::newRow("the earlier normal form")
            << address << QStringLiteral("http://127.0.0.1:8080/cl%25C3%25A9//cloud");
    }
    void storeOfAnEarlierVersionIsFound()
    {
        QFETCH(QString, address);
        QFETCH(QString, earlierName);
        TemporaryConfig config;
        QVERIFY(config.isValid());
        const QUrl typed(address);
        const auto digest =
            QCryptographicHash::hash(QByteArray("alice@" + earlierName.toUtf8()), QCryptographicHash::Sha256)
                .toHex()
                .left(16);
        const QString earlier =
            config.configDir() + QStringLiteral("/.e2eetrust_%1.db").arg(QString::fromLatin1(digest));
        {
            SyncJournalDb store(earlier);
            store.setE2EeFolderTrust("17", R"({"members":["alice"]})");
            QCOMPARE(store.e2EeFolderTrust("17"), QByteArray(R"({"members":["alice"]})"));
        }
        const auto account = Account::create();
        account->setUrl(typed);
        account->setDavUser(QStringLiteral("alice"));
        QVERIFY(account->e2eeTrustStorePath() != earlier);
        auto *store = account->e2eeTrustStore();
        QVERIFY(store);
        QCOMPARE(store->e2EeFolderTrust("17"), QByteArray(R"({"members":["alice"]})"));
        QVERIFY(!QFileInfo::exists(earlier));
    }

    // The account's store holds no key and is the user's alone.
    void trustStoreIsPrivate()
    {
        EncryptedFolderScene scene;
        QVERIFY(scene.isValid());
        auto &[server, api, tree, first, folderId] = scene;
        Q_UNUSED(server)
        Q_UNUSED(tree)
        QVERIFY(first.write(QStringLiteral("enc/a.txt"), deviceContent(1000, 'a')));
        QVERIFY(first.sync());
        const auto path = first.client->account()->e2eeTrustStorePath();
        QCOMPARE(QFileInfo(path).permissions()
                & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
            QFile::Permissions());
        const auto read =
            Ref::readDocument2(storedDocument(*api, folderId), Ref::identity(QStringLiteral("alice")));
        QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
        first.client.reset();
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const auto bytes = file.readAll();
        const QByteArray recordKey = "e2eeFolderTrust/" + SyncJournalDb::e2EeFolderKey(folderId);
        QVERIFY(bytes.contains(recordKey));
        for (const auto &secret : {read.metadataKey, read.metadataKey.toBase64(), read.metadataKey.toHex()})
            QVERIFY(!bytes.contains(secret));
        for (const auto &file : filesOf(read.inner)) {
            QVERIFY(!bytes.contains(file.key.toBase64()));
            QVERIFY(!bytes.contains(file.name.toUtf8()));
        }
    }
};

QTEST_GUILESS_MAIN(TestE2eeTrust)
#include "teste2eetrust.moc"
