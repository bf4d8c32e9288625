// Encrypted folders against a hostile server: two devices of one user sync a folder, the test
// then changes the documents the server stores, and neither device may take a document the
// folder's members did not write, nor one older than it already read; a document another client
// wrote by the rules is still taken.
#include "clientsideencryption.h"
#include "encrypteddevice.h"
#include "encryptionreference.h"
#include "faulttable.h"
#include "fileserver.h"
#include "metadatareference.h"
#include "ocsencryptionhandler.h"
#include "serveraccount.h"
#include "servertree.h"
#include "temporaryjournal.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSslCertificate>
#include <QSslKey>
#include <QTest>

#include <optional>

using namespace HVC;
using namespace HVC::TestServer;
using namespace TestSupport;
namespace Ref = TestSupport::MetadataReference;

Q_DECLARE_METATYPE(TestSupport::MetadataReference::Identity)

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

        ServerAccount server;
        QVERIFY(server.isValid());
        auto *api = OcsEncryptionHandler::install(server.server());
        // The authority of the test identities stands for the server's key, so the devices can
        // tell a certificate the server issued from one it did not.
        const QSslCertificate authority(EncryptionReference::dataFile(QStringLiteral("ca.pem")));
        api->setAnnouncedServerKey(authority.publicKey().toPem());
        auto &tree = server.server().tree(QStringLiteral("alice"));
        EncryptedDevice first(server.server().url());
        QByteArray folderId;
        QVERIFY(first.encryptFolder(tree, "enc", folderId));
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

        ServerAccount server;
        QVERIFY(server.isValid());
        auto *api = OcsEncryptionHandler::install(server.server());
        auto &tree = server.server().tree(QStringLiteral("alice"));
        EncryptedDevice first(server.server().url());
        QByteArray folderId;
        QVERIFY(first.encryptFolder(tree, "enc", folderId));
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
        ServerAccount server;
        QVERIFY(server.isValid());
        auto *api = OcsEncryptionHandler::install(server.server());
        auto &tree = server.server().tree(QStringLiteral("alice"));
        EncryptedDevice first(server.server().url());
        QByteArray folderId;
        QVERIFY(first.encryptFolder(tree, "enc", folderId));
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
        ServerAccount server;
        QVERIFY(server.isValid());
        OcsEncryptionHandler::install(server.server());
        auto &tree = server.server().tree(QStringLiteral("alice"));
        EncryptedDevice first(server.server().url());
        QByteArray folderId;
        QVERIFY(first.encryptFolder(tree, "enc", folderId));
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

    // The server hands back the document both devices read before the last change: neither
    // deletes what came since nor uploads on the older state, and both go on once the server
    // serves the newer document again.
    void replayedOlderDocument()
    {
        ServerAccount server;
        QVERIFY(server.isValid());
        auto *api = OcsEncryptionHandler::install(server.server());
        auto &tree = server.server().tree(QStringLiteral("alice"));
        EncryptedDevice first(server.server().url());
        QByteArray folderId;
        QVERIFY(first.encryptFolder(tree, "enc", folderId));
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
        ServerAccount server;
        QVERIFY(server.isValid());
        auto *api = OcsEncryptionHandler::install(server.server());
        auto &tree = server.server().tree(QStringLiteral("alice"));
        EncryptedDevice first(server.server().url());
        QByteArray folderId;
        QVERIFY(first.encryptFolder(tree, "enc", folderId));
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
        QVERIFY(quint64(after.inner.value(QStringLiteral("counter")).toInteger()) > counter);

        // As if it had read the document stored under the lock before the rollback.
        second.client->journal().setE2EeMetadataCounter(folderId, counter + 1);
        QVERIFY2(second.sync(), qPrintable(second.errors().join(QLatin1Char('\n'))));
        QVERIFY2(!second.errors().join(QLatin1Char('\n')).contains(refusedText),
            qPrintable(second.errors().join(QLatin1Char('\n'))));
        QCOMPARE(second.read(QStringLiteral("enc/a.txt")), a);
    }
};

QTEST_GUILESS_MAIN(TestE2eeTrust)
#include "teste2eetrust.moc"
