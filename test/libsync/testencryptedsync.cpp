// Whole sync runs of two devices of one user through an encrypted folder on the test server:
// what one device writes, changes, makes or deletes there reaches the other one decrypted, while
// the server only ever holds random names and ciphertext.
#include "clientsideencryption.h"
#include "davnamespaces.h"
#include "encrypteddevice.h"
#include "encryptedfolderscene.h"
#include "encryptionaccount.h"
#include "faulttable.h"
#include "fileserver.h"
#include "metadatareference.h"
#include "ocsencryptionhandler.h"
#include "plaintextsearch.h"
#include "requestjournal.h"
#include "serveraccount.h"
#include "servertree.h"
#include "syncclient.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <functional>
#include <optional>
#include <tuple>

using namespace HVC;
using namespace HVC::TestServer;
using namespace TestSupport;
namespace Ref = TestSupport::MetadataReference;

namespace {

using Device = EncryptedDevice;

QByteArray content(int size, char seed)
{
    return deviceContent(size, seed);
}

// Every file below the device's folder "enc" with its content, by relative path.
QMap<QString, QByteArray> filesBelowEnc(const Device &device)
{
    QMap<QString, QByteArray> files;
    const QString root = device.path(QStringLiteral("enc"));
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(root).relativeFilePath(path),
            device.read(QStringLiteral("enc/") + QDir(root).relativeFilePath(path)));
    }
    return files;
}

// The state a client that stores a folder's document before it deletes leaves when the deletion
// is cut short: the document, one counter up, without the entry of that name, which the server
// still holds. Signed by the user, as that client would.
void dropEntryFromDocument(OcsEncryptionHandler &api, const QByteArray &folderId, const QString &name)
{
    const auto outer = QJsonDocument::fromJson(api.metadata(folderId)->document).object();
    const auto alice = Ref::identity(QStringLiteral("alice"));
    const auto read = Ref::readDocument2(outer, alice);
    Ref::Document2 document;
    document.metadataKey = read.metadataKey;
    document.users = {alice};
    document.counter = read.inner.value(QStringLiteral("counter")).toInteger() + 1;
    const auto files = read.inner.value(QStringLiteral("files")).toObject();
    for (auto it = files.begin(); it != files.end(); ++it) {
        const auto file = it.value().toObject();
        if (file.value(QStringLiteral("filename")).toString() == name)
            continue;
        const auto bytes = [&file](const char *member) {
            return QByteArray::fromBase64(file.value(QLatin1String(member)).toString().toLatin1());
        };
        document.files.append({it.key(), file.value(QStringLiteral("filename")).toString(),
            file.value(QStringLiteral("mimetype")).toString().toUtf8(), bytes("key"), bytes("nonce"),
            bytes("authenticationTag")});
    }
    const auto folders = read.inner.value(QStringLiteral("folders")).toObject();
    for (auto it = folders.begin(); it != folders.end(); ++it) {
        if (it.value().toString() != name)
            document.folders.insert(it.key(), it.value().toString());
    }
    for (const auto &checksum : read.inner.value(QStringLiteral("keyChecksums")).toArray())
        document.keyChecksums.append(checksum.toString());
    const auto written = Ref::writeDocument2(document);
    api.setMetadata(folderId,
        {QJsonDocument(written).toJson(QJsonDocument::Compact), Ref::signDocument2(written, alice)});
}

// What the documents of the encrypted folder and the folders below it fail to say about the
// server's tree: a folder without a readable document, a name a document lists that the server
// does not hold, or one the server holds that its document does not list.
QStringList documentGaps(const OcsEncryptionHandler &api, const ServerTree &tree, const QByteArray &top)
{
    QStringList gaps;
    QByteArray metadataKey;
    std::function<void(const ServerNode *, const QByteArray &)> walk = [&](const ServerNode *folder,
                                                                           const QByteArray &path) {
        const auto stored = api.metadata(QByteArray::number(folder->fileId));
        if (!stored) {
            gaps << QStringLiteral("%1 has no document").arg(QString::fromUtf8(path));
            return;
        }
        const QJsonObject outer = QJsonDocument::fromJson(stored->document).object();
        const auto read = path == top ? Ref::readDocument2(outer, Ref::identity(QStringLiteral("alice")))
                                      : Ref::readNestedDocument2(outer, metadataKey);
        if (!read.error.isEmpty()) {
            gaps << QStringLiteral("%1: %2").arg(QString::fromUtf8(path), read.error);
            return;
        }
        if (path == top)
            metadataKey = read.metadataKey;
        QSet<QString> listed;
        for (const char *kind : {"files", "folders"}) {
            const QJsonObject entries = read.inner.value(QLatin1String(kind)).toObject();
            for (auto it = entries.begin(); it != entries.end(); ++it) {
                listed.insert(it.key());
                if (!folder->child(it.key().toUtf8()))
                    gaps << QStringLiteral("%1 lists %2, which the server does not hold")
                                .arg(QString::fromUtf8(path), it.key());
            }
        }
        for (const auto &[name, child] : folder->children) {
            if (!listed.contains(QString::fromUtf8(name)))
                gaps << QStringLiteral("%1 does not list %2").arg(QString::fromUtf8(path + '/' + name));
            else if (child->isDirectory)
                walk(child.get(), path + '/' + name);
        }
    };
    if (const ServerNode *node = tree.find(top))
        walk(node, top);
    return gaps;
}

// The format a stored document declares: 1.x in its "metadata", 2.x beside it.
QString documentFormat(const OcsEncryptionHandler &api, const QByteArray &id)
{
    const auto stored = api.metadata(id);
    if (!stored)
        return QStringLiteral("none");
    const auto outer = QJsonDocument::fromJson(stored->document).object();
    if (outer.contains(QStringLiteral("version")))
        return outer.value(QStringLiteral("version")).toString();
    return QString::number(
        outer.value(QStringLiteral("metadata")).toObject().value(QStringLiteral("version")).toDouble(), 'f',
        1);
}

// Runs until a run changes nothing; false when a run fails or reports an error, or it never
// gets quiet.
bool syncUntilQuiet(Device &device)
{
    for (int run = 0; run < 4; ++run) {
        if (!device.sync())
            return false;
        if (device.changed().isEmpty())
            return device.errors().isEmpty();
    }
    return false;
}

// Two devices of alice that made and synced a tree in format 1.2, "enc" with a file and its
// nested folder "sub" with another; then the server offers API 2.0 to both.
struct Format1Tree
{
    Format1Tree()
        : api(OcsEncryptionHandler::install(server.server()))
        , tree(server.server().tree(QStringLiteral("alice")))
        , first(server.server().url())
        , second(server.server().url())
    {
        setApi(QStringLiteral("1.2"));
        if (!first.encryptFolder(tree, "enc", topId)
            || !first.write(QStringLiteral("enc/a.txt"), content(1000, 'a'))
            || !first.write(QStringLiteral("enc/sub/b.txt"), content(2000, 'b')) || !syncUntilQuiet(first)
            || !syncUntilQuiet(second) || filesBelowEnc(second).size() != 2)
            return;
        for (const auto &[name, node] : tree.find("enc")->children) {
            if (node->isDirectory)
                subId = QByteArray::number(node->fileId);
        }
        if (formatOf(topId) != QLatin1String("1.2") || formatOf(subId) != QLatin1String("1.2"))
            subId.clear();
        setApi(QStringLiteral("2.0"));
    }

    [[nodiscard]] bool isValid() const { return !subId.isEmpty(); }

    void setApi(const QString &version)
    {
        for (auto *device : {&first, &second})
            setEncryptionApiVersion(device->client->account(), version);
    }

    [[nodiscard]] QString formatOf(const QByteArray &id) const { return documentFormat(*api, id); }

    ServerAccount server;
    OcsEncryptionHandler *api;
    ServerTree &tree;
    Device first;
    Device second;
    QByteArray topId;
    QByteArray subId;
};

}

class TestEncryptedSync : public QObject
{
    Q_OBJECT

private slots:
    void twoDevices()
    {
        EncryptedFolderScene scene;
        QVERIFY(scene.isValid());
        auto &[server, api, tree, first, folderId] = scene;

        const QByteArray a = content(1000, 'a');
        const QByteArray b = content(70000, 'b');
        QVERIFY(first.write(QStringLiteral("enc/a.txt"), a));
        QVERIFY(first.write(QStringLiteral("enc/sub/b.txt"), b));
        QVERIFY2(first.sync(), qPrintable(first.changed().join(QLatin1Char(' '))));

        // Random names and ciphertext only.
        const QRegularExpression random(QStringLiteral("^[0-9a-f]{32}(/[0-9a-f]{32})?$"));
        const QStringList names = serverNames(tree, "enc");
        QCOMPARE(names.size(), 3);
        for (const auto &name : names)
            QVERIFY2(random.match(name).hasMatch(), qPrintable(name));
        for (const auto &name : names) {
            const auto *node = tree.find("enc/" + name.toUtf8());
            QVERIFY(!node->content.contains(a.left(64)) && !node->content.contains(b.left(64)));
        }

        Device second(server.server().url());
        QVERIFY2(second.sync(), qPrintable(second.changed().join(QLatin1Char(' '))));
        QCOMPARE(second.read(QStringLiteral("enc/a.txt")), a);
        QCOMPARE(second.read(QStringLiteral("enc/sub/b.txt")), b);
        QCOMPARE(QDir(second.path(QStringLiteral("enc")))
                     .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            (QStringList{QStringLiteral("a.txt"), QStringLiteral("sub")}));

        // Nothing left to do on either side.
        QVERIFY(first.sync());
        QCOMPARE(first.changed(), QStringList());
        QVERIFY(second.sync());
        QCOMPARE(second.changed(), QStringList());

        // A change and a deletion on the second device reach the first.
        const QByteArray b2 = content(5000, 'c');
        QVERIFY(second.write(QStringLiteral("enc/sub/b.txt"), b2));
        QVERIFY(QFile::remove(second.path(QStringLiteral("enc/a.txt"))));
        QVERIFY2(second.sync(), qPrintable(second.changed().join(QLatin1Char(' '))));
        QCOMPARE(serverNames(tree, "enc").size(), 2);
        QVERIFY2(first.sync(), qPrintable(first.changed().join(QLatin1Char(' '))));
        QCOMPARE(first.read(QStringLiteral("enc/sub/b.txt")), b2);
        QVERIFY(!QFile::exists(first.path(QStringLiteral("enc/a.txt"))));

        // The whole encrypted folder deleted on the first device goes from the server, and then
        // from the second device.
        QVERIFY(QDir(first.path(QStringLiteral("enc"))).removeRecursively());
        QVERIFY2(first.sync(), qPrintable(first.changed().join(QLatin1Char(' '))));
        QVERIFY(!tree.find("enc"));
        QVERIFY(api->lockToken(folderId).isEmpty());
        QVERIFY(second.sync());
        QVERIFY(!QFileInfo::exists(second.path(QStringLiteral("enc"))));
    }

    // A new tree of folders three levels deep inside the encrypted folder goes up in one run,
    // each folder encrypted under a random name, and reaches the other device.
    void newFolderTreeInOneRun()
    {
        EncryptedFolderScene scene;
        QVERIFY(scene.isValid());
        auto &[server, api, tree, first, folderId] = scene;

        const QByteArray c = content(1000, 'c');
        const QByteArray e = content(300, 'e');
        QVERIFY(first.write(QStringLiteral("enc/a/b/c.txt"), c));
        QVERIFY(first.write(QStringLiteral("enc/a/b/d/e.txt"), e));
        QVERIFY2(first.sync(), qPrintable(first.errors().join(QLatin1Char('\n'))));
        const QRegularExpression random(QStringLiteral("^[0-9a-f]{32}(/[0-9a-f]{32})*$"));
        const QStringList names = serverNames(tree, "enc");
        QCOMPARE(names.size(), 5);
        for (const auto &name : names) {
            QVERIFY2(random.match(name).hasMatch(), qPrintable(name));
            const auto *node = tree.find("enc/" + name.toUtf8());
            if (node->isDirectory)
                QCOMPARE(node->properties.value(ServerTree::propertyKey(bvNamespaceC, "is-encrypted")),
                    QByteArray("1"));
        }

        Device second(server.server().url());
        QVERIFY2(second.sync(), qPrintable(second.errors().join(QLatin1Char('\n'))));
        QCOMPARE(second.read(QStringLiteral("enc/a/b/c.txt")), c);
        QCOMPARE(second.read(QStringLiteral("enc/a/b/d/e.txt")), e);
        QVERIFY(first.sync());
        QCOMPARE(first.changed(), QStringList());
    }

    // A file changed on both sides of an encrypted folder, or met on both sides by a connection
    // made anew onto its local copy, is settled as in any folder: the server's version comes down
    // decrypted; the same content is recorded as synced, a different local file becomes a conflict
    // copy that goes up encrypted into the folder like any new file, or stays here when the
    // server wants no copies.
    void conflicts_data()
    {
        QTest::addColumn<bool>("anew");
        QTest::addColumn<bool>("changedHere");
        QTest::addColumn<bool>("uploadCopies");
        QTest::newRow("connected anew, the same content") << true << false << true;
        QTest::newRow("connected anew, changed meanwhile") << true << true << true;
        QTest::newRow("edited on both sides") << false << true << true;
        QTest::newRow("edited on both sides, copies kept here") << false << true << false;
    }

    void conflicts()
    {
        QFETCH(bool, anew);
        QFETCH(bool, changedHere);
        QFETCH(bool, uploadCopies);
        EncryptedFolderScene scene;
        QVERIFY(scene.isValid());
        auto &[server, api, tree, first, folderId] = scene;
        first.setUploadConflicts(uploadCopies);
        const QByteArray a = content(1000, 'a');
        QVERIFY(first.write(QStringLiteral("enc/a.txt"), a));
        QVERIFY(first.write(QStringLiteral("enc/sub/b.txt"), content(300, 'b')));
        QVERIFY2(first.sync(), qPrintable(first.errors().join(QLatin1Char('\n'))));
        Device second(server.server().url());
        second.setUploadConflicts(uploadCopies);
        QVERIFY2(second.sync(), qPrintable(second.errors().join(QLatin1Char('\n'))));

        QByteArray onServer = a;
        if (anew) {
            QVERIFY(first.reconnect(Device::Reconnection::Anew));
        } else {
            onServer = content(1100, 's');
            QVERIFY(second.write(QStringLiteral("enc/a.txt"), onServer));
            QVERIFY2(second.sync(), qPrintable(second.errors().join(QLatin1Char('\n'))));
        }
        const QByteArray mine = content(1200, 'm');
        if (changedHere)
            QVERIFY(first.write(QStringLiteral("enc/a.txt"), mine));

        QVERIFY2(first.sync(), qPrintable(first.errors().join(QLatin1Char('\n'))));
        QCOMPARE(first.read(QStringLiteral("enc/a.txt")), onServer);
        QCOMPARE(first.read(QStringLiteral("enc/sub/b.txt")), content(300, 'b'));
        const QStringList copies = QDir(first.path(QStringLiteral("enc")))
                                       .entryList({QStringLiteral("*conflicted copy*")}, QDir::Files);
        QCOMPARE(copies.size(), changedHere ? 1 : 0);
        if (changedHere)
            QCOMPARE(first.read(QStringLiteral("enc/") + copies.first()), mine);
        SyncJournalFileRecord record;
        QVERIFY(first.client->journal().getFileRecord(QByteArrayLiteral("enc/a.txt"), &record));
        QVERIFY(record.isValid() && !record._e2eMangledName.isEmpty());

        // Random names and ciphertext only, the copy's included.
        const bool copyUploaded = changedHere && uploadCopies;
        const QRegularExpression random(QStringLiteral("^[0-9a-f]{32}(/[0-9a-f]{32})?$"));
        const QStringList names = serverNames(tree, "enc");
        QCOMPARE(names.size(), copyUploaded ? 4 : 3);
        for (const auto &name : names) {
            QVERIFY2(random.match(name).hasMatch(), qPrintable(name));
            const auto &bytes = tree.find("enc/" + name.toUtf8())->content;
            QVERIFY(!bytes.contains(mine.left(64)) && !bytes.contains(onServer.left(64)));
        }

        QVERIFY(first.sync());
        QCOMPARE(first.changed(), QStringList());
        QVERIFY2(second.sync(), qPrintable(second.errors().join(QLatin1Char('\n'))));
        QCOMPARE(second.read(QStringLiteral("enc/a.txt")), onServer);
        if (changedHere) {
            QCOMPARE(second.read(QStringLiteral("enc/") + copies.first()),
                copyUploaded ? mine : QByteArray("<missing>"));
        }
    }

    // A file replaced by a folder, or a folder by a file, inside the encrypted folder reaches the
    // other device, and the server keeps the new one alone, under a random name its folder's
    // metadata lists. The device that uploaded the file keeps a record of it that says nothing of
    // encryption: the folder that replaces it there is encrypted all the same.
    void typeChange_data()
    {
        QTest::addColumn<bool>("fileBecomesFolder");
        QTest::addColumn<bool>("backToUploader");
        QTest::newRow("file becomes folder") << true << false;
        QTest::newRow("folder becomes file") << false << false;
        QTest::newRow("file becomes folder, back to its uploader") << true << true;
        QTest::newRow("folder becomes file, back to its uploader") << false << true;
    }
    void typeChange()
    {
        QFETCH(bool, fileBecomesFolder);
        QFETCH(bool, backToUploader);
        EncryptedFolderScene scene;
        QVERIFY(scene.isValid());
        auto &[server, api, tree, uploader, folderId] = scene;
        Device other(server.server().url());
        Device &changer = backToUploader ? other : uploader;
        Device &receiver = backToUploader ? uploader : other;
        const QByteArray before = content(700, 'p');
        const QByteArray after = content(900, 'q');
        const QString name = QStringLiteral("enc/x");
        const QString inner = QStringLiteral("enc/x/inner.txt");
        QVERIFY(uploader.write(fileBecomesFolder ? name : inner, before));
        QVERIFY2(uploader.sync(), qPrintable(uploader.errors().join(QLatin1Char('\n'))));
        QVERIFY2(other.sync(), qPrintable(other.errors().join(QLatin1Char('\n'))));
        QCOMPARE(other.read(fileBecomesFolder ? name : inner), before);

        QVERIFY(fileBecomesFolder ? QFile::remove(changer.path(name))
                                  : QDir(changer.path(name)).removeRecursively());
        QVERIFY(changer.write(fileBecomesFolder ? inner : name, after));
        // Until quiet: the old entry may go in one run and the new one come in the next.
        const auto syncUntilQuiet = [](Device &device) {
            for (int run = 0; run < 4; ++run) {
                if (!device.sync())
                    return false;
                if (device.changed().isEmpty())
                    return device.errors().isEmpty();
            }
            return false;
        };
        QVERIFY2(syncUntilQuiet(changer), qPrintable(changer.errors().join(QLatin1Char('\n'))));
        QVERIFY2(syncUntilQuiet(receiver), qPrintable(receiver.errors().join(QLatin1Char('\n'))));
        QCOMPARE(receiver.read(fileBecomesFolder ? inner : name), after);
        QCOMPARE(QFileInfo(receiver.path(name)).isDir(), fileBecomesFolder);

        const QStringList names = serverNames(tree, "enc");
        QCOMPARE(names.size(), fileBecomesFolder ? 2 : 1);
        const auto *node = tree.find("enc/" + names.first().toUtf8());
        QVERIFY(node);
        QCOMPARE(node->isDirectory, fileBecomesFolder);
        const auto outer = QJsonDocument::fromJson(api->metadata(folderId)->document).object();
        const auto read = Ref::readDocument2(outer, Ref::identity(QStringLiteral("alice")));
        QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
        const auto listed =
            read.inner.value(fileBecomesFolder ? QStringLiteral("folders") : QStringLiteral("files"))
                .toObject();
        QCOMPARE(listed.keys(), QStringList{names.first()});
        QCOMPARE(read.inner.value(fileBecomesFolder ? QStringLiteral("files") : QStringLiteral("folders"))
                     .toObject()
                     .size(),
            0);
        QVERIFY(changer.sync());
        QCOMPARE(changer.changed(), QStringList());
    }

    // One name made on both devices inside the encrypted folder before either synced, as two
    // folders or as a file and a folder, or a synced file replaced by a folder here and edited or
    // replaced by a folder there, is settled as anywhere: folders merge, a file and a folder keep both under two names.
    // The folders, conflict copies among them, are encrypted folders with documents of their own
    // and their files go up encrypted: both devices end with the same files, each content kept,
    // and the server holds random names only.
    void sameNameOnBothDevices_data()
    {
        QTest::addColumn<bool>("syncedBefore");
        QTest::addColumn<bool>("folderHere");
        QTest::addColumn<bool>("folderThere");
        QTest::newRow("a folder on both") << false << true << true;
        QTest::newRow("a folder here, a file there") << false << true << false;
        QTest::newRow("a file here, a folder there") << false << false << true;
        QTest::newRow("a synced file, a folder here, an edit there") << true << true << false;
        QTest::newRow("a synced file, a folder on both") << true << true << true;
    }
    void sameNameOnBothDevices()
    {
        QFETCH(bool, syncedBefore);
        QFETCH(bool, folderHere);
        QFETCH(bool, folderThere);
        EncryptedFolderScene scene;
        QVERIFY(scene.isValid());
        auto &[server, api, tree, here, folderId] = scene;
        here.setUploadConflicts(true);
        Device there(server.server().url());
        there.setUploadConflicts(true);
        const QString name = QStringLiteral("enc/s");
        if (syncedBefore) {
            QVERIFY(here.write(name, content(200, 's')));
            QVERIFY2(here.sync(), qPrintable(here.errors().join(QLatin1Char('\n'))));
        }
        QVERIFY2(there.sync(), qPrintable(there.errors().join(QLatin1Char('\n'))));
        if (syncedBefore) {
            QVERIFY(!folderHere || QFile::remove(here.path(name)));
            QVERIFY(!folderThere || QFile::remove(there.path(name)));
        }

        const QByteArray mine = content(400, 'a');
        const QByteArray theirs = content(600, 'b');
        QVERIFY(here.write(folderHere ? name + QStringLiteral("/a.txt") : name, mine));
        QVERIFY(there.write(folderThere ? name + QStringLiteral("/b/c.txt") : name, theirs));
        const auto syncUntilQuiet = [](Device &device) {
            for (int run = 0; run < 4; ++run) {
                if (!device.sync())
                    return false;
                if (device.changed().isEmpty())
                    return device.errors().isEmpty();
            }
            return false;
        };
        QVERIFY2(syncUntilQuiet(there), qPrintable(there.errors().join(QLatin1Char('\n'))));
        for (int round = 0; round < 2; ++round) {
            QVERIFY2(syncUntilQuiet(here), qPrintable(here.errors().join(QLatin1Char('\n'))));
            QVERIFY2(syncUntilQuiet(there), qPrintable(there.errors().join(QLatin1Char('\n'))));
        }
        QVERIFY(here.sync());
        QCOMPARE(here.changed(), QStringList());

        const auto files = filesBelowEnc(here);
        QCOMPARE(filesBelowEnc(there), files);
        QCOMPARE(files.size(), 2);
        QVERIFY(files.values().contains(mine));
        QVERIFY(files.values().contains(theirs));

        const QRegularExpression random(QStringLiteral("^[0-9a-f]{32}(/[0-9a-f]{32})*$"));
        for (const auto &entry : serverNames(tree, "enc")) {
            QVERIFY2(random.match(entry).hasMatch(), qPrintable(entry));
            const auto *node = tree.find("enc/" + entry.toUtf8());
            QVERIFY(!node->content.contains(mine.left(64)) && !node->content.contains(theirs.left(64)));
            if (node->isDirectory) {
                QCOMPARE(node->properties.value(ServerTree::propertyKey(bvNamespaceC, "is-encrypted")),
                    QByteArray("1"));
                QVERIFY2(api->metadata(QByteArray::number(node->fileId)).has_value(), qPrintable(entry));
            }
        }
    }

    // Locks an earlier process left on the server are given back when the next run starts, and
    // the run goes on; a saved token no key of this device opens is dropped instead of blocking
    // every later run.
    void leftoverLocksAreLifted()
    {
        EncryptedFolderScene scene;
        QVERIFY(scene.isValid());
        auto &[server, api, tree, device, folderId] = scene;

        ClientSideEncryption &identity = *device.client->account()->e2e();
        const auto sealed = EncryptionHelper::encryptStringAsymmetric(
            identity.getCertificateInformation(), identity.paddingMode(), identity, "left-behind");
        QVERIFY(sealed);
        api->setLock(folderId, "left-behind");
        auto &journal = device.client->journal();
        journal.setE2EeLockedFolder(folderId, *sealed);
        journal.setE2EeLockedFolder("4242", "bm90IHNlYWxlZCBmb3IgdXM=");

        QVERIFY(device.write(QStringLiteral("enc/a.txt"), content(100, 'a')));
        QVERIFY2(device.sync(), qPrintable(device.changed().join(QLatin1Char(' '))));
        QCOMPARE(device.changed(), QStringList{QStringLiteral("enc/a.txt")});
        QTRY_VERIFY_WITH_TIMEOUT(api->lockToken(folderId).isEmpty(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(journal.e2EeLockedFolders().isEmpty(), 20000);
    }

    // A run whose unlock goes unanswered leaves its lock behind, with the document it stored,
    // which the other device then reads. The next run gives the lock back and the document
    // stands: rolled back, the server would hand out one older than the other device read, and
    // that device would refuse the folder from then on.
    void leftoverLockKeepsStoredDocument()
    {
        EncryptedFolderScene scene;
        QVERIFY(scene.isValid());
        auto &[server, api, tree, first, folderId] = scene;
        Device second(server.server().url());
        QVERIFY(second.sync());

        const QByteArray a = content(100, 'a');
        QVERIFY(first.write(QStringLiteral("enc/a.txt"), a));
        server.server().faults().add(
            Fault::onPath(QStringLiteral("/lock/")).method("DELETE").closeBeforeReply());
        (void)first.sync();
        server.server().faults().clear();
        QVERIFY(!api->lockToken(folderId).isEmpty());
        QVERIFY2(second.sync(), qPrintable(second.errors().join(QLatin1Char('\n'))));
        QCOMPARE(second.read(QStringLiteral("enc/a.txt")), a);

        // Synced again at once, as "sync now" does.
        first.client->journal().wipeErrorBlacklist();
        QVERIFY2(first.sync(), qPrintable(first.errors().join(QLatin1Char('\n'))));
        QTRY_VERIFY_WITH_TIMEOUT(api->lockToken(folderId).isEmpty(), 20000);
        QVERIFY2(second.sync(), qPrintable(second.errors().join(QLatin1Char('\n'))));
        QCOMPARE(second.changed(), QStringList());
        QCOMPARE(second.read(QStringLiteral("enc/a.txt")), a);
        QVERIFY(first.sync());
        QCOMPARE(first.changed(), QStringList());
    }

    // A refused metadata store whose unlock is refused too ends the upload and the run: the
    // upload's own unlock comes while the first is ending, and is answered, not dropped. The next
    // run gives the lock back and uploads.
    void refusedStoreAndUnlock()
    {
        EncryptedFolderScene scene;
        QVERIFY(scene.isValid());
        auto &[server, api, tree, first, folderId] = scene;
        const QByteArray a = content(100, 'a');
        QVERIFY(first.write(QStringLiteral("enc/a.txt"), a));
        server.server().faults().add(Fault::onPath(QStringLiteral("/meta-data/")).method("PUT").reply(500));
        server.server().faults().add(Fault::onPath(QStringLiteral("/lock/")).method("DELETE").reply(423));
        QVERIFY2(first.client->run(60000), "the run did not end");
        QVERIFY(!first.client->lastRunSucceeded());
        server.server().faults().clear();

        first.client->journal().wipeErrorBlacklist();
        QVERIFY2(first.sync(), qPrintable(first.errors().join(QLatin1Char('\n'))));
        QTRY_VERIFY_WITH_TIMEOUT(api->lockToken(folderId).isEmpty(), 20000);
        Device second(server.server().url());
        QVERIFY2(second.sync(), qPrintable(second.errors().join(QLatin1Char('\n'))));
        QCOMPARE(second.read(QStringLiteral("enc/a.txt")), a);
    }

    // A run that stored the folder's document listing a new entry, and then failed before the
    // entry itself reached the server (its MKCOL or PUT refused, the unlock unanswered), leaves the
    // entry in the document. The same name made again as the other kind takes the entry over as
    // that kind: a file gets its key listed, a folder is listed as a folder, and the other device
    // reads what was made.
    void entryLeftByAFailedRun_data()
    {
        QTest::addColumn<bool>("folderFirst");
        QTest::newRow("a folder's entry, then a file") << true;
        QTest::newRow("a file's entry, then a folder") << false;
    }
    void entryLeftByAFailedRun()
    {
        QFETCH(bool, folderFirst);
        EncryptedFolderScene scene;
        QVERIFY(scene.isValid());
        auto &[server, api, tree, first, folderId] = scene;
        Device second(server.server().url());
        QVERIFY(second.sync());

        const QString name = QStringLiteral("enc/x");
        const QString inner = QStringLiteral("enc/x/inner.txt");
        QVERIFY(first.write(folderFirst ? inner : name, content(300, 'f')));
        server.server().faults().add(Fault::onPath(QStringLiteral("^/remote\\.php/dav/files/"))
                                         .method(folderFirst ? "MKCOL" : "PUT")
                                         .reply(503));
        server.server().faults().add(
            Fault::onPath(QStringLiteral("/lock/")).method("DELETE").closeBeforeReply());
        QVERIFY(!first.sync());
        server.server().faults().clear();
        const auto outerBefore = QJsonDocument::fromJson(api->metadata(folderId)->document).object();
        const auto before = Ref::readDocument2(outerBefore, Ref::identity(QStringLiteral("alice")));
        QVERIFY2(before.error.isEmpty(), qPrintable(before.error));
        QCOMPARE(before.inner.value(folderFirst ? QStringLiteral("folders") : QStringLiteral("files"))
                     .toObject()
                     .size(),
            1);
        QCOMPARE(serverNames(tree, "enc"), QStringList());

        QVERIFY(folderFirst ? QDir(first.path(name)).removeRecursively() : QFile::remove(first.path(name)));
        const QByteArray made = content(500, 'm');
        QVERIFY(first.write(folderFirst ? name : inner, made));
        first.client->journal().wipeErrorBlacklist();
        QVERIFY2(first.sync(), qPrintable(first.errors().join(QLatin1Char('\n'))));
        QVERIFY2(second.sync(), qPrintable(second.errors().join(QLatin1Char('\n'))));
        QCOMPARE(second.read(folderFirst ? name : inner), made);
        QCOMPARE(QFileInfo(second.path(name)).isDir(), !folderFirst);

        const QStringList names = serverNames(tree, "enc");
        QCOMPARE(names.size(), folderFirst ? 1 : 2);
        const auto outer = QJsonDocument::fromJson(api->metadata(folderId)->document).object();
        const auto read = Ref::readDocument2(outer, Ref::identity(QStringLiteral("alice")));
        QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
        const auto listed =
            read.inner.value(folderFirst ? QStringLiteral("files") : QStringLiteral("folders")).toObject();
        QCOMPARE(listed.keys(), QStringList{names.first()});
        QCOMPARE(read.inner.value(folderFirst ? QStringLiteral("folders") : QStringLiteral("files"))
                     .toObject()
                     .size(),
            0);
        QVERIFY(first.sync());
        QCOMPARE(first.changed(), QStringList());
        QVERIFY(second.sync());
        QCOMPARE(second.changed(), QStringList());
    }

    // An upload's unlock is refused, so the next upload of the run lifts that lock before taking
    // its own, and then fails and rolls back what it stored. The lifted lock's document stands:
    // rolled back, the server would hold one older than this device stored itself, which it
    // then refuses, and the other device would never see the first upload.
    void liftedLockKeepsStoredDocument()
    {
        EncryptedFolderScene scene;
        QVERIFY(scene.isValid());
        auto &[server, api, tree, first, folderId] = scene;
        Device second(server.server().url());
        QVERIFY(second.sync());

        const QByteArray a = content(100, 'a');
        const QByteArray b = content(200, 'b');
        QVERIFY(first.write(QStringLiteral("enc/a.txt"), a));
        QVERIFY(first.write(QStringLiteral("enc/b.txt"), b));
        auto &faults = server.server().faults();
        faults.add(Fault::onPath(QStringLiteral("/lock/")).method("DELETE").once().reply(423));
        faults.add(
            Fault::onPath(QStringLiteral("/enc/[0-9a-f]{32}$")).method("PUT").after(1).once().reply(500));
        QVERIFY(!first.sync());
        QTRY_VERIFY_WITH_TIMEOUT(api->lockToken(folderId).isEmpty(), 20000);

        QVERIFY2(second.sync(), qPrintable(second.errors().join(QLatin1Char('\n'))));
        QCOMPARE(second.read(QStringLiteral("enc/a.txt")), a);
        first.client->journal().wipeErrorBlacklist();
        QVERIFY2(first.sync(), qPrintable(first.errors().join(QLatin1Char('\n'))));
        QVERIFY2(second.sync(), qPrintable(second.errors().join(QLatin1Char('\n'))));
        QCOMPARE(second.read(QStringLiteral("enc/a.txt")), a);
        QCOMPARE(second.read(QStringLiteral("enc/b.txt")), b);
        QVERIFY(first.sync());
        QCOMPARE(first.changed(), QStringList());
    }

    // A run cut off between a document's store and what it describes (the body of a new file,
    // the new folder's own document, the removal of a deleted file's body) leaves the folder for
    // later runs to complete: every document then lists exactly what the server holds, even once
    // the cut-off file was renamed here before its upload came round again.
    void cutOffBetweenDocumentAndContent_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("cutAt");
        QTest::addColumn<QString>("renamed");
        const QString body = QStringLiteral("^/remote\\.php/dav/files/alice/enc/[0-9a-f]{32}$");
        QTest::newRow("body of a new file") << QStringLiteral("new file") << QStringLiteral("enc/new.txt")
                                            << QByteArray("PUT") << body << QStringLiteral("enc/renamed.txt");
        QTest::newRow("document of a new folder")
            << QStringLiteral("new folder") << QStringLiteral("enc/sub") << QByteArray("POST")
            << QStringLiteral("/meta-data/") << QString();
        QTest::newRow("body of a deleted file")
            << QStringLiteral("deleted file") << QStringLiteral("enc/keep.txt") << QByteArray("DELETE")
            << body << QString();
    }

    void cutOffBetweenDocumentAndContent()
    {
        QFETCH(QString, change);
        QFETCH(QString, path);
        QFETCH(QByteArray, method);
        QFETCH(QString, cutAt);
        QFETCH(QString, renamed);
        EncryptedFolderScene scene;
        QVERIFY(scene.isValid());
        auto &[server, api, tree, first, folderId] = scene;
        QVERIFY(first.write(QStringLiteral("enc/keep.txt"), content(100, 'k')));
        QVERIFY(first.sync());

        const QByteArray body = content(700, 'n');
        if (change == QLatin1String("new folder"))
            QVERIFY(QDir().mkpath(first.path(path)));
        else if (change == QLatin1String("new file"))
            QVERIFY(first.write(path, body));
        else
            QVERIFY(QFile::remove(first.path(path)));
        // The request never gets its answer, and the run is aborted while it waits for it.
        server.server().faults().add(Fault::onPath(cutAt).method(method).neverAnswer().once());
        const QRegularExpression cut(cutAt);
        SyncEngine &engine = first.client->engine();
        bool aborted = false;
        const auto connection =
            connect(&server.server(), &FileServer::requestReceived, &engine, [&](quint64) {
                const JournalEntry request = server.server().journal().last();
                if (!aborted && request.method == method
                    && cut.match(QString::fromUtf8(request.path)).hasMatch()) {
                    aborted = true;
                    QMetaObject::invokeMethod(&engine, &SyncEngine::abort, Qt::QueuedConnection);
                }
            });
        (void)first.sync();
        disconnect(connection);
        server.server().faults().clear();
        QVERIFY(aborted);
        if (!renamed.isEmpty())
            QVERIFY(QFile::rename(first.path(path), first.path(renamed)));

        for (int run = 0; run < 3; ++run) {
            first.client->journal().wipeErrorBlacklist();
            QVERIFY2(first.sync() || run < 2, qPrintable(first.errors().join(QLatin1Char('\n'))));
        }
        QTRY_VERIFY_WITH_TIMEOUT(api->lockToken(folderId).isEmpty(), 20000);
        const QStringList gaps = documentGaps(*api, tree, "enc");
        QVERIFY2(gaps.isEmpty(), qPrintable(gaps.join(QLatin1Char('\n'))));

        Device second(server.server().url());
        QVERIFY2(second.sync(), qPrintable(second.errors().join(QLatin1Char('\n'))));
        if (change == QLatin1String("new folder")) {
            QVERIFY(QFileInfo(second.path(path)).isDir());
        } else if (change == QLatin1String("new file")) {
            QCOMPARE(second.read(renamed), body);
            QVERIFY(!QFileInfo::exists(second.path(path)));
        } else {
            QVERIFY(!QFileInfo::exists(second.path(path)));
            QVERIFY(!QFileInfo::exists(first.path(path)));
        }
        QVERIFY(first.sync());
        QCOMPARE(first.changed(), QStringList());
    }

    // A run aborted while a step of a new folder's creation waits for its answer (the parent's
    // lock, its document, the folder, the parent's unlock, the folder's encryption flag, its
    // lock, its first document, its unlock) leaves the server with that step done or not. Either
    // way later runs end with the folder listed in the parent's document under its server name,
    // marked encrypted and with a document of its own, and the other device gets the folder and
    // what was put into it since, also when it meets the folder first, before the device that
    // made it runs again, or when the folder was removed here meanwhile and both devices only
    // get it from the server.
    void newFolderWhoseCreationGotNoAnswer_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("step");
        QTest::addColumn<bool>("serverMakesIt");
        QTest::addColumn<bool>("otherDeviceFirst");
        QTest::addColumn<bool>("removedHere");
        // "{id}" stands for the parent's id; the new folder's is any other.
        const auto parent = [](const char *api) {
            return QStringLiteral("/%1/0*{id}([a-z][a-z0-9]*)?$").arg(QLatin1String(api));
        };
        const auto folder = [](const char *api) {
            return QStringLiteral("/%1/(?!0*{id}([a-z][a-z0-9]*)?$)[^/]+$").arg(QLatin1String(api));
        };
        const QList<std::tuple<const char *, QByteArray, QString>> steps{
            {"the parent's lock", "POST", parent("lock")},
            {"the parent's document", "PUT", parent("meta-data")},
            {"the folder", "MKCOL", QStringLiteral("^/remote\\.php/dav/files/alice/enc/[0-9a-f]{32}$")},
            {"the parent's unlock", "DELETE", parent("lock")},
            {"the encryption flag", "PUT", folder("encrypted")},
            {"the folder's lock", "POST", folder("lock")},
            {"the first document", "POST", folder("meta-data")},
            {"the folder's unlock", "DELETE", folder("lock")},
        };
        for (const auto &[name, method, step] : steps) {
            QTest::addRow("%s, never reached the server", name) << method << step << false << false << false;
            QTest::addRow("%s, done by the server", name) << method << step << true << false << false;
            QTest::addRow("%s, done by the server, the other device first", name)
                << method << step << true << true << false;
        }
        QTest::newRow("the encryption flag, done by the server, the folder removed here")
            << QByteArray("PUT") << folder("encrypted") << true << false << true;
    }

    void newFolderWhoseCreationGotNoAnswer()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, step);
        QFETCH(bool, serverMakesIt);
        QFETCH(bool, otherDeviceFirst);
        QFETCH(bool, removedHere);
        EncryptedFolderScene scene;
        QVERIFY(scene.isValid());
        auto &[server, api, tree, first, folderId] = scene;
        Device second(server.server().url());
        QVERIFY2(second.sync(), qPrintable(second.errors().join(QLatin1Char('\n'))));
        QVERIFY(QDir().mkpath(first.path(QStringLiteral("enc/sub"))));

        const QString cutAt = QString(step).replace(QStringLiteral("{id}"),
            QString::fromLatin1(folderId).remove(QRegularExpression(QStringLiteral("^0+"))));
        // Done, its answer waits for the gate; else it is read and never answered.
        auto gate = std::make_shared<FaultGate>();
        auto fault = Fault::onPath(cutAt).method(method).once();
        server.server().faults().add(serverMakesIt ? fault.heldBy(gate) : fault.neverAnswer());
        auto releaseGate = qScopeGuard([&gate] { gate->release(); });
        const QRegularExpression cut(cutAt);
        SyncEngine &engine = first.client->engine();
        bool aborted = false;
        const auto connection =
            connect(&server.server(), &FileServer::requestReceived, &engine, [&](quint64) {
                const JournalEntry request = server.server().journal().last();
                if (!aborted && request.method == method
                    && cut.match(QString::fromUtf8(request.path)).hasMatch()) {
                    aborted = true;
                    QMetaObject::invokeMethod(&engine, &SyncEngine::abort, Qt::QueuedConnection);
                }
            });
        (void)first.sync();
        disconnect(connection);
        server.server().faults().clear();
        QVERIFY(aborted);
        if (method == "MKCOL")
            QCOMPARE(serverNames(tree, "enc").size(), serverMakesIt ? 1 : 0);
        gate->release();
        // A lock taken without its answer is the server's to let go of: its time-out lifts it.
        const bool lockWithoutAnswer =
            serverMakesIt && method == "POST" && step.startsWith(QLatin1String("/lock/"));
        QList<QByteArray> ids;
        if (lockWithoutAnswer)
            ids << folderId;
        for (const auto &name : serverNames(tree, "enc")) {
            if (const auto *node = tree.find("enc/" + name.toUtf8()); lockWithoutAnswer && node->isDirectory)
                ids << QByteArray::number(node->fileId);
        }
        for (const auto &id : std::as_const(ids)) {
            if (!api->lockToken(id).isEmpty())
                api->setLock(id, {});
        }

        if (removedHere)
            QVERIFY(QDir(first.path(QStringLiteral("enc/sub"))).removeRecursively());
        if (otherDeviceFirst || removedHere) {
            for (int run = 0; run < 2; ++run) {
                for (auto *device : {&second, &first}) {
                    device->client->journal().wipeErrorBlacklist();
                    if (device == &second || removedHere)
                        (void)device->sync();
                }
            }
        }
        if (removedHere) {
            QVERIFY(QFileInfo(first.path(QStringLiteral("enc/sub"))).isDir());
            const QStringList gaps = documentGaps(*api, tree, "enc");
            QVERIFY2(gaps.isEmpty(), qPrintable(gaps.join(QLatin1Char('\n'))));
        }
        const QByteArray body = content(500, 's');
        QVERIFY(first.write(QStringLiteral("enc/sub/s.txt"), body));
        for (int run = 0; run < 3; ++run) {
            first.client->journal().wipeErrorBlacklist();
            QVERIFY2(first.sync() || run < 2, qPrintable(first.errors().join(QLatin1Char('\n'))));
        }
        QTRY_VERIFY_WITH_TIMEOUT(api->lockToken(folderId).isEmpty(), 20000);
        const QStringList gaps = documentGaps(*api, tree, "enc");
        QVERIFY2(gaps.isEmpty(), qPrintable(gaps.join(QLatin1Char('\n'))));
        QStringList folders;
        for (const auto &name : serverNames(tree, "enc")) {
            const auto *node = tree.find("enc/" + name.toUtf8());
            if (node && node->isDirectory) {
                folders << name;
                QCOMPARE(node->properties.value(ServerTree::propertyKey(bvNamespaceC, "is-encrypted")),
                    QByteArray("1"));
                QVERIFY(api->lockToken(QByteArray::number(node->fileId)).isEmpty());
            }
        }
        QCOMPARE(folders.size(), 1);

        for (int run = 0; run < 2; ++run) {
            second.client->journal().wipeErrorBlacklist();
            QVERIFY2(second.sync() || run < 1, qPrintable(second.errors().join(QLatin1Char('\n'))));
        }
        QCOMPARE(second.read(QStringLiteral("enc/sub/s.txt")), body);
        QVERIFY(first.sync());
        QCOMPARE(first.changed(), QStringList());
    }

    // A run cut off once the server made a new folder, before its encryption flag and first
    // document, leaves both to the next run. Where that run notes the missing document but cannot
    // complete it (reading the document fails once), the files that go into the folder store its
    // first document in the same run, and that store marks the folder too: once the folder has a
    // document, no later run finds it to complete.
    void newFolderCompletedByItsFirstUpload()
    {
        EncryptedFolderScene scene;
        QVERIFY(scene.isValid());
        auto &[server, api, tree, first, folderId] = scene;
        const QByteArray body = content(500, 's');
        QVERIFY(QDir().mkpath(first.path(QStringLiteral("enc/sub"))));
        QVERIFY(first.write(QStringLiteral("enc/sub/s.txt"), body));

        // The server makes the folder, and the run is aborted while the answer waits.
        auto gate = std::make_shared<FaultGate>();
        auto releaseGate = qScopeGuard([&gate] { gate->release(); });
        server.server().faults().add(
            Fault::onPath(QStringLiteral("^/remote\\.php/dav/files/alice/enc/[0-9a-f]{32}$"))
                .method("MKCOL")
                .once()
                .heldBy(gate));
        SyncEngine &engine = first.client->engine();
        bool aborted = false;
        const auto connection =
            connect(&server.server(), &FileServer::requestReceived, &engine, [&](quint64) {
                if (!aborted && server.server().journal().last().method == "MKCOL") {
                    aborted = true;
                    QMetaObject::invokeMethod(&engine, &SyncEngine::abort, Qt::QueuedConnection);
                }
            });
        (void)first.sync();
        disconnect(connection);
        server.server().faults().clear();
        gate->release();
        QVERIFY(aborted);
        const QStringList names = serverNames(tree, "enc");
        QCOMPARE(names.size(), 1);
        const ServerNode *folder = tree.find("enc/" + names.first().toUtf8());
        QVERIFY(folder && folder->isDirectory);
        const QByteArray id = QByteArray::number(folder->fileId);
        const QByteArray flagKey = ServerTree::propertyKey(bvNamespaceC, "is-encrypted");
        QVERIFY(!folder->properties.contains(flagKey));
        QVERIFY(!api->metadata(id));

        // The listing's read of the folder's document passes; the completion's read of it fails.
        const QString document = QStringLiteral("/meta-data/0*%1$").arg(QString::fromLatin1(id));
        server.server().faults().add(Fault::onPath(document).method("GET").after(1).once().reply(500));
        first.client->journal().wipeErrorBlacklist();
        (void)first.sync();
        server.server().faults().clear();
        const auto reads = server.server().journal().matching("GET", document);
        QVERIFY(std::any_of(
            reads.cbegin(), reads.cend(), [](const JournalEntry &read) { return read.status == 500; }));
        for (int run = 0; run < 2; ++run) {
            first.client->journal().wipeErrorBlacklist();
            QVERIFY2(first.sync() || run < 1, qPrintable(first.errors().join(QLatin1Char('\n'))));
        }
        QTRY_VERIFY_WITH_TIMEOUT(api->lockToken(folderId).isEmpty() && api->lockToken(id).isEmpty(), 20000);
        QCOMPARE(folder->properties.value(flagKey), QByteArray("1"));
        const QStringList gaps = documentGaps(*api, tree, "enc");
        QVERIFY2(gaps.isEmpty(), qPrintable(gaps.join(QLatin1Char('\n'))));

        Device second(server.server().url());
        QVERIFY2(second.sync(), qPrintable(second.errors().join(QLatin1Char('\n'))));
        QCOMPARE(second.read(QStringLiteral("enc/sub/s.txt")), body);
        QVERIFY(first.sync());
        QCOMPARE(first.changed(), QStringList());

        // An upload into the folder that has its document marks nothing.
        const int flags = server.server().journal().count("PUT", QStringLiteral("/encrypted/"));
        QVERIFY(first.write(QStringLiteral("enc/sub/t.txt"), content(300, 't')));
        QVERIFY2(first.sync(), qPrintable(first.errors().join(QLatin1Char('\n'))));
        QCOMPARE(server.server().journal().count("PUT", QStringLiteral("/encrypted/")), flags);
        QVERIFY2(second.sync(), qPrintable(second.errors().join(QLatin1Char('\n'))));
        QCOMPARE(second.read(QStringLiteral("enc/sub/t.txt")), content(300, 't'));
    }

    // An unlock whose answer is lost leaves the lock, with the document stored under it and the
    // body uploaded. The next lock of the folder lifts it first and keeps both: rolled back, the
    // document would lose the uploaded file, whose body then had no entry on any device.
    void liftedLockKeepsWhatWasUploaded()
    {
        EncryptedFolderScene scene;
        QVERIFY(scene.isValid());
        auto &[server, api, tree, first, folderId] = scene;
        const QByteArray a = content(300, 'a');
        const QByteArray b = content(400, 'b');
        QVERIFY(first.write(QStringLiteral("enc/a.txt"), a));
        QVERIFY(first.write(QStringLiteral("enc/b.txt"), b));
        // The first unlock goes unanswered (its request and the network layer's one resend of
        // it); the second upload's lock lifts it, and is then refused.
        server.server().faults().add(
            Fault::onPath(QStringLiteral("/lock/")).method("DELETE").closeBeforeReply().times(2));
        server.server().faults().add(
            Fault::onPath(QStringLiteral("/lock/")).method("POST").after(1).reply(423).once());
        (void)first.sync();
        server.server().faults().clear();
        for (int run = 0; run < 2; ++run) {
            first.client->journal().wipeErrorBlacklist();
            (void)first.sync();
        }
        QVERIFY2(first.sync(), qPrintable(first.errors().join(QLatin1Char('\n'))));
        QTRY_VERIFY_WITH_TIMEOUT(api->lockToken(folderId).isEmpty(), 20000);
        const QStringList gaps = documentGaps(*api, tree, "enc");
        QVERIFY2(gaps.isEmpty(), qPrintable(gaps.join(QLatin1Char('\n'))));

        Device second(server.server().url());
        QVERIFY2(second.sync(), qPrintable(second.errors().join(QLatin1Char('\n'))));
        QCOMPARE(second.read(QStringLiteral("enc/a.txt")), a);
        QCOMPARE(second.read(QStringLiteral("enc/b.txt")), b);
    }

    // A store that fails, followed by an unlock the server refuses: the upload gives up, the
    // run ends and the next one uploads the file.
    void refusedUnlockAfterFailedStoreEndsTheRun()
    {
        EncryptedFolderScene scene;
        QVERIFY(scene.isValid());
        auto &[server, api, tree, first, folderId] = scene;
        const QByteArray a = content(300, 'a');
        QVERIFY(first.write(QStringLiteral("enc/a.txt"), a));
        server.server().faults().add(Fault::onPath(QStringLiteral("/meta-data/")).method("PUT").reply(500));
        server.server().faults().add(Fault::onPath(QStringLiteral("/lock/")).method("DELETE").reply(423));
        QVERIFY2(first.client->run(20000), "the run did not end");
        QVERIFY(!first.client->lastRunSucceeded());
        server.server().faults().clear();
        api->setLock(folderId, {});
        first.client->journal().wipeErrorBlacklist();
        QVERIFY2(first.sync(), qPrintable(first.errors().join(QLatin1Char('\n'))));

        Device second(server.server().url());
        QVERIFY2(second.sync(), qPrintable(second.errors().join(QLatin1Char('\n'))));
        QCOMPARE(second.read(QStringLiteral("enc/a.txt")), a);
    }

    // A deletion cut between the store of the parent's metadata without the item and the item's
    // own DELETE (the DELETE refused, the unlock that would roll the store back never answered,
    // its lock later lifted) leaves an item its folder does not list. A device that never synced
    // it there does not take it. One that synced it lists a folder again under the name its
    // journal has: the deleting device then finishes the deletion, the other device keeps the
    // folder until it does. A file cannot be listed again (its key went with its entry): a device
    // that synced that very version removes it from the server and takes it as deleted there.
    // Both devices end with the item gone from the server and the disk, and every item on the
    // server listed.
    void itemUnlistedByACutDeletion_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::addColumn<bool>("deleterFirst");
        QTest::newRow("folder, the deleting device runs first") << true << true;
        QTest::newRow("folder, the other device runs first") << true << false;
        QTest::newRow("file, the deleting device runs first") << false << true;
        QTest::newRow("file, the other device runs first") << false << false;
    }
    void itemUnlistedByACutDeletion()
    {
        QFETCH(bool, folder);
        QFETCH(bool, deleterFirst);
        EncryptedFolderScene scene;
        QVERIFY(scene.isValid());
        auto &[server, api, tree, first, folderId] = scene;
        const QByteArray keep = content(400, 'k');
        const QByteArray inner = content(600, 'i');
        const QString item = folder ? QStringLiteral("enc/sub") : QStringLiteral("enc/gone.txt");
        QVERIFY(first.write(QStringLiteral("enc/keep.txt"), keep));
        QVERIFY(first.write(folder ? QStringLiteral("enc/sub/inner.txt") : item, inner));
        QVERIFY2(first.sync(), qPrintable(first.errors().join(QLatin1Char('\n'))));
        Device second(server.server().url());
        QVERIFY2(second.sync(), qPrintable(second.errors().join(QLatin1Char('\n'))));
        QVERIFY(QFileInfo::exists(second.path(item)));

        // The server names of the folder's entries of one kind, by its document and on the server.
        const QString kind = folder ? QStringLiteral("folders") : QStringLiteral("files");
        const auto listed = [&api = api, &folderId = folderId](const QString &kind) {
            const auto outer = QJsonDocument::fromJson(api->metadata(folderId)->document).object();
            const auto read = Ref::readDocument2(outer, Ref::identity(QStringLiteral("alice")));
            return read.inner.value(kind).toObject().keys();
        };
        const auto held = [&tree = tree](bool folders) {
            QStringList names;
            for (const auto &name : serverNames(tree, "enc")) {
                if (!name.contains(QLatin1Char('/'))
                    && tree.find("enc/" + name.toUtf8())->isDirectory == folders)
                    names.append(name);
            }
            names.sort();
            return names;
        };
        const QStringList before = held(folder);
        QCOMPARE(listed(kind), before);

        QVERIFY(folder ? QDir(first.path(item)).removeRecursively() : QFile::remove(first.path(item)));
        // This client deletes before it stores: a refused deletion leaves the entry listed. The
        // state is the one a client storing first leaves when its deletion is cut short.
        server.server().faults().add(
            Fault::onPath(QStringLiteral("^/remote\\.php/dav/files/alice/enc/[0-9a-f]{32}$"))
                .method("DELETE")
                .once()
                .reply(503));
        QVERIFY(!first.sync());
        server.server().faults().clear();
        QTRY_VERIFY_WITH_TIMEOUT(api->lockToken(folderId).isEmpty(), 20000);
        QCOMPARE(listed(kind), before);
        dropEntryFromDocument(*api, folderId, QFileInfo(item).fileName());
        QCOMPARE(held(folder), before);
        QCOMPARE(listed(kind).size(), before.size() - 1);

        // A device that never synced the item leaves it alone; what it adds beside it reaches
        // the others.
        Device third(server.server().url());
        const QByteArray fresh = content(500, 'f');
        QVERIFY(third.write(QStringLiteral("enc/fresh.txt"), fresh));
        (void)third.sync();
        QCOMPARE(third.read(QStringLiteral("enc/keep.txt")), keep);
        QCOMPARE(QDir(third.path(QStringLiteral("enc"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
            (QStringList{QStringLiteral("fresh.txt"), QStringLiteral("keep.txt")}));
        for (const auto &name : before)
            QVERIFY(held(folder).contains(name));

        const auto syncUntilQuiet = [](Device &device) {
            for (int run = 0; run < 4; ++run) {
                device.client->journal().wipeErrorBlacklist();
                if (device.sync() && device.changed().isEmpty())
                    return device.errors().isEmpty();
            }
            return false;
        };
        if (!deleterFirst) {
            QVERIFY2(syncUntilQuiet(second), qPrintable(second.errors().join(QLatin1Char('\n'))));
            if (folder) {
                QCOMPARE(listed(kind), before);
                QCOMPARE(second.read(QStringLiteral("enc/sub/inner.txt")), inner);
            } else {
                QVERIFY(!QFileInfo::exists(second.path(item)));
            }
        }
        QVERIFY2(syncUntilQuiet(first), qPrintable(first.errors().join(QLatin1Char('\n'))));
        QCOMPARE(held(true), QStringList());
        QCOMPARE(listed(QStringLiteral("folders")), QStringList());
        QCOMPARE(held(false), listed(QStringLiteral("files")));
        QCOMPARE(held(false).size(), 2);
        QVERIFY2(syncUntilQuiet(second), qPrintable(second.errors().join(QLatin1Char('\n'))));
        QVERIFY(!QFileInfo::exists(second.path(item)));
        QCOMPARE(second.read(QStringLiteral("enc/keep.txt")), keep);
        QCOMPARE(second.read(QStringLiteral("enc/fresh.txt")), fresh);
        QCOMPARE(first.read(QStringLiteral("enc/fresh.txt")), fresh);
        QVERIFY(first.sync());
        QCOMPARE(first.changed(), QStringList());
    }

    // A store refused under the lock, then the unlock refused too: the upload gives the lock
    // back once more when it ends, and the run ends with the file not synced; the next run
    // uploads it.
    void refusedStoreAndUnlockEndTheRun()
    {
        EncryptedFolderScene scene;
        QVERIFY(scene.isValid());
        auto &[server, api, tree, first, folderId] = scene;
        const QByteArray a = content(300, 'a');
        QVERIFY(first.write(QStringLiteral("enc/a.txt"), a));
        server.server().faults().add(Fault::onPath(QStringLiteral("/meta-data/")).method("PUT").reply(500));
        server.server().faults().add(Fault::onPath(QStringLiteral("/meta-data/")).method("POST").reply(500));
        server.server().faults().add(Fault::onPath(QStringLiteral("/lock/")).method("DELETE").reply(423));
        QVERIFY2(first.client->run(20000), "the run did not end");
        QVERIFY(!first.client->lastRunSucceeded());
        server.server().faults().clear();
        api->setLock(folderId, {});

        first.client->journal().wipeErrorBlacklist();
        QVERIFY2(first.sync(), qPrintable(first.errors().join(QLatin1Char('\n'))));
        Device second(server.server().url());
        QVERIFY2(second.sync(), qPrintable(second.errors().join(QLatin1Char('\n'))));
        QCOMPARE(second.read(QStringLiteral("enc/a.txt")), a);
    }

    // A document the client refuses (a signature that does not match, content that does not
    // decrypt) stops the folder on both devices: each run ends failed with the folder's item
    // saying it was not synced and why, nothing is downloaded, uploaded or deleted there, and the
    // folder syncs again once the server serves a readable document.
    void refusedDocument_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("reason");
        QTest::newRow("flipped signature") << QStringLiteral("signature") << QStringLiteral("trusted");
        QTest::newRow("content does not decrypt")
            << QStringLiteral("ciphertext") << QStringLiteral("decrypted");
    }

    void refusedDocument()
    {
        QFETCH(QString, damage);
        QFETCH(QString, reason);
        EncryptedFolderScene scene;
        QVERIFY(scene.isValid());
        auto &[server, api, tree, first, folderId] = scene;
        const QByteArray a = content(1000, 'a');
        QVERIFY(first.write(QStringLiteral("enc/a.txt"), a));
        QVERIFY(first.sync());
        const QStringList names = serverNames(tree, "enc");
        QCOMPARE(names.size(), 1);
        const QByteArray ciphertext = tree.find("enc/" + names.first().toUtf8())->content;

        const auto good = api->metadata(folderId);
        QVERIFY(good);
        auto damaged = *good;
        if (damage == QLatin1String("signature")) {
            QByteArray der = QByteArray::fromBase64(damaged.signature);
            der[der.size() - 10] = char(der.at(der.size() - 10) ^ 0x01);
            damaged.signature = der.toBase64();
        } else {
            // Signed again by alice herself: only the decryption can refuse it.
            auto outer = QJsonDocument::fromJson(damaged.document).object();
            auto metadata = outer.value(QStringLiteral("metadata")).toObject();
            const QByteArray text = metadata.value(QStringLiteral("ciphertext")).toString().toLatin1();
            QByteArray sealed = QByteArray::fromBase64(text.left(text.indexOf('|')));
            sealed[3] = char(sealed.at(3) ^ 0x40);
            metadata.insert(QStringLiteral("ciphertext"),
                QString::fromLatin1(sealed.toBase64() + text.mid(text.indexOf('|'))));
            outer.insert(QStringLiteral("metadata"), metadata);
            damaged.document = QJsonDocument(outer).toJson(QJsonDocument::Compact);
            damaged.signature = Ref::signDocument2(outer, Ref::identity(QStringLiteral("alice")));
        }
        api->setMetadata(folderId, damaged);

        // The folder's item of the device's last run.
        const auto folderItem = [](const Device &device) -> SyncFileItemPtr {
            const auto &completed = device.client->recorder().completed;
            for (auto it = completed.crbegin(); it != completed.crend(); ++it) {
                if ((*it)->_file == QLatin1String("enc"))
                    return *it;
            }
            return {};
        };
        const auto refusedRun = [&](Device &device) {
            QVERIFY(!device.sync());
            const auto item = folderItem(device);
            QVERIFY(item);
            QCOMPARE(item->_status, SyncFileItem::NormalError);
            QVERIFY2(item->_errorString.contains(QLatin1String("not synced"))
                    && item->_errorString.contains(reason),
                qPrintable(item->_errorString));
            QCOMPARE(device.changed(), QStringList());
        };

        Device second(server.server().url());
        refusedRun(second);
        QVERIFY(!QFileInfo::exists(second.path(QStringLiteral("enc/a.txt"))));
        QVERIFY(first.write(QStringLiteral("enc/a.txt"), content(1200, 'b')));
        QVERIFY(first.write(QStringLiteral("enc/new.txt"), content(10, 'n')));
        refusedRun(first);
        QCOMPARE(serverNames(tree, "enc"), names);
        QCOMPARE(tree.find("enc/" + names.first().toUtf8())->content, ciphertext);
        QCOMPARE(api->metadata(folderId)->document, damaged.document);

        api->setMetadata(folderId, *good);
        QVERIFY2(second.sync(), qPrintable(second.changed().join(QLatin1Char(' '))));
        QCOMPARE(second.read(QStringLiteral("enc/a.txt")), a);
        QVERIFY2(first.sync(), qPrintable(first.changed().join(QLatin1Char(' '))));
        QCOMPARE(serverNames(tree, "enc").size(), 2);
    }

    // A tree of encrypted folders made in format 1.2 on two devices, whose server then offers
    // API 2.0: the first device's migration has one store refused, nested or top-level, and is
    // rolled back. The tree stays whole in 1.2 until a migration stores it whole, by the first
    // device on its next run or by the other one; files written meanwhile on either device reach
    // the other.
    void failedMigration_data()
    {
        QTest::addColumn<QString>("refused");
        QTest::addColumn<bool>("otherMigrates");
        QTest::newRow("nested store refused") << QStringLiteral("nested") << false;
        QTest::newRow("top-level store refused") << QStringLiteral("top") << false;
        QTest::newRow("nested store refused, the other device migrating") << QStringLiteral("nested") << true;
        QTest::newRow("top-level store refused, the other device migrating") << QStringLiteral("top") << true;
    }

    void failedMigration()
    {
        QFETCH(QString, refused);
        QFETCH(bool, otherMigrates);
        Format1Tree scene;
        QVERIFY(scene.isValid());
        auto &[server, api, tree, first, second, topId, subId] = scene;
        const auto formats = [&scene] {
            return QStringList{scene.formatOf(scene.topId), scene.formatOf(scene.subId)};
        };
        const QStringList format1{QStringLiteral("1.2"), QStringLiteral("1.2")};

        server.server().faults().add(
            Fault::onPath(QStringLiteral("/meta-data/%1$")
                              .arg(QString::fromLatin1(refused == QLatin1String("top") ? topId : subId)))
                .method("PUT")
                .once()
                .reply(500));
        QVERIFY(first.write(QStringLiteral("enc/c.txt"), content(3000, 'c')));
        QVERIFY(first.write(QStringLiteral("enc/sub/d.txt"), content(400, 'd')));
        QVERIFY(first.write(QStringLiteral("enc/new/g.txt"), content(600, 'g')));
        const auto namesBefore = serverNames(tree, "enc").size();
        QVERIFY(!first.sync());
        // Rolled back, and the files and the new folder went up into the tree as it stands.
        QCOMPARE(formats(), format1);
        QCOMPARE(serverNames(tree, "enc").size(), namesBefore + 4);
        QByteArray newId;
        for (const auto &[name, node] : tree.find("enc")->children) {
            if (node->isDirectory && QByteArray::number(node->fileId) != subId)
                newId = QByteArray::number(node->fileId);
        }
        QVERIFY(!newId.isEmpty());
        QCOMPARE(scene.formatOf(newId), QStringLiteral("1.2"));
        QVERIFY(api->lockToken(topId).isEmpty());

        QVERIFY(second.write(QStringLiteral("enc/sub/e.txt"), content(500, 'e')));
        Device &migrating = otherMigrates ? second : first;
        Device &other = otherMigrates ? first : second;
        QVERIFY2(syncUntilQuiet(migrating), qPrintable(migrating.errors().join(QLatin1Char('\n'))));
        QCOMPARE(formats(), (QStringList{QStringLiteral("2.0"), QStringLiteral("2.0")}));
        QVERIFY2(syncUntilQuiet(other), qPrintable(other.errors().join(QLatin1Char('\n'))));
        QVERIFY2(syncUntilQuiet(migrating), qPrintable(migrating.errors().join(QLatin1Char('\n'))));
        QCOMPARE(scene.formatOf(newId), QStringLiteral("2.0"));
        QCOMPARE(filesBelowEnc(first).size(), 6);
        QCOMPARE(filesBelowEnc(second), filesBelowEnc(first));
        QCOMPARE(documentGaps(*api, tree, "enc"), QStringList());
        QVERIFY(api->lockToken(topId).isEmpty());
    }

    // A migration cut while it stores a nested document is the device's own: nothing is told of
    // a member change, and the next run migrates the tree.
    void cutMigrationTellsOfNoMemberChange()
    {
        Format1Tree scene;
        QVERIFY(scene.isValid());
        auto &[server, api, tree, first, second, topId, subId] = scene;
        const QString nestedStore = QStringLiteral("/meta-data/%1$").arg(QString::fromLatin1(subId));
        server.server().faults().add(Fault::onPath(nestedStore).method("PUT").neverAnswer().once());
        const QRegularExpression cut(nestedStore);
        SyncEngine &engine = first.client->engine();
        bool aborted = false;
        const auto connection =
            connect(&server.server(), &FileServer::requestReceived, &engine, [&](quint64) {
                const JournalEntry request = server.server().journal().last();
                if (!aborted && request.method == "PUT"
                    && cut.match(QString::fromUtf8(request.path)).hasMatch()) {
                    aborted = true;
                    QMetaObject::invokeMethod(&engine, &SyncEngine::abort, Qt::QueuedConnection);
                }
            });
        (void)first.sync();
        disconnect(connection);
        server.server().faults().clear();
        QVERIFY(aborted);
        QVERIFY2(syncUntilQuiet(first), qPrintable(first.errors().join(QLatin1Char('\n'))));
        QCOMPARE(scene.formatOf(topId), QStringLiteral("2.0"));
        QCOMPARE(scene.formatOf(subId), QStringLiteral("2.0"));
        QCOMPARE(first.messages().filter(QStringLiteral("encrypted folder")), QStringList());
    }

    // A member removed from a tree still in format 1.2 changes no document below the top-level
    // folder: the nested ones keep their own keys, which no document of format 2.x there could,
    // and the tree is migrated as any other afterwards.
    void memberRemovedFromFormat1Tree()
    {
        Format1Tree scene;
        QVERIFY(scene.isValid());
        auto &[server, api, tree, first, second, topId, subId] = scene;
        const auto nested = api->metadata(subId)->document;
        QString message;
        QCOMPARE(changeBobInEnc(first.client->account(), &first.client->journal(),
                     UpdateE2eeFolderUsersMetadataJob::Remove, QSslCertificate(), &message),
            200);
        QCOMPARE(scene.formatOf(topId), QStringLiteral("1.2"));
        QCOMPARE(api->metadata(subId)->document, nested);

        QVERIFY(second.write(QStringLiteral("enc/sub/c.txt"), content(300, 'c')));
        QVERIFY2(syncUntilQuiet(second), qPrintable(second.errors().join(QLatin1Char('\n'))));
        QVERIFY2(syncUntilQuiet(first), qPrintable(first.errors().join(QLatin1Char('\n'))));
        QCOMPARE(filesBelowEnc(first).size(), 3);
        QCOMPARE(filesBelowEnc(second), filesBelowEnc(first));
        QCOMPARE(documentGaps(*api, tree, "enc"), QStringList());
    }

    // Without its metadata a listing holds only random names: the folder is skipped, so nothing
    // synced there looks deleted on either side.
    // A folder deleted on one device inside an encrypted folder nothing else changed in goes from
    // the server under its random name, and then from the other device.
    void deletedFolderInUnchangedFolder_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("folder");
        QTest::newRow("folder in the encrypted folder") << QStringList{QStringLiteral("enc/a/x.txt"),
            QStringLiteral("enc/k.txt")} << QStringLiteral("enc/a");
        QTest::newRow("nested folder with a file") << QStringList{QStringLiteral("enc/a/b/x.txt"),
            QStringLiteral("enc/a/k.txt")} << QStringLiteral("enc/a/b");
        QTest::newRow("empty nested folder")
            << QStringList{QStringLiteral("enc/a/k.txt")} << QStringLiteral("enc/a/b");
    }

    void deletedFolderInUnchangedFolder()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, folder);
        EncryptedFolderScene scene;
        QVERIFY(scene.isValid());
        auto &[server, api, tree, first, folderId] = scene;
        for (const QString &file : std::as_const(files))
            QVERIFY(first.write(file, content(500, 'f')));
        QVERIFY(QDir().mkpath(first.path(folder)));
        QVERIFY2(first.sync(), qPrintable(first.errors().join(QLatin1Char('\n'))));
        Device second(server.server().url());
        QVERIFY2(second.sync(), qPrintable(second.errors().join(QLatin1Char('\n'))));
        QVERIFY(QFileInfo(second.path(folder)).isDir());

        SyncJournalFileRecord record;
        QVERIFY(second.client->journal().getFileRecord(folder.toUtf8(), &record));
        const QByteArray serverName = record._e2eMangledName;
        QVERIFY(!serverName.isEmpty());
        QVERIFY(tree.find(serverName));

        QVERIFY(QDir(second.path(folder)).removeRecursively());
        QVERIFY2(second.sync(), qPrintable(second.errors().join(QLatin1Char('\n'))));
        QVERIFY(!tree.find(serverName));
        QVERIFY(api->lockToken(folderId).isEmpty());
        QVERIFY(second.sync());
        QCOMPARE(second.changed(), QStringList());
        QCOMPARE(second.errors(), QStringList());

        QVERIFY2(first.sync(), qPrintable(first.errors().join(QLatin1Char('\n'))));
        QVERIFY(!QFileInfo::exists(first.path(folder)));
        for (const QString &file : std::as_const(files)) {
            if (!file.startsWith(folder + QLatin1Char('/')))
                QCOMPARE(first.read(file), content(500, 'f'));
        }
        QCOMPARE(documentGaps(*api, tree, "enc"), QStringList());
    }

    // A folder deleted on the other device and made again there under its old name is another
    // folder on the server, with a random name and a file id of its own. What this device changed
    // inside the folder it knew goes up into the new one, beside what the other device put there:
    // the edit is kept, nothing is lost on either side.
    void folderMadeAnewOnTheOtherDevice_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("changedHere");
        QTest::addColumn<bool>("editsSyncedFile");
        QTest::newRow("an edited file") << QStringLiteral("enc/B") << QStringLiteral("enc/B/a.txt") << true;
        QTest::newRow("a new file") << QStringLiteral("enc/B") << QStringLiteral("enc/B/n.txt") << false;
        QTest::newRow("a new folder with a file")
            << QStringLiteral("enc/B") << QStringLiteral("enc/B/n/c.txt") << false;
        QTest::newRow("an edited file in a nested folder")
            << QStringLiteral("enc/A/B") << QStringLiteral("enc/A/B/a.txt") << true;
    }
    void folderMadeAnewOnTheOtherDevice()
    {
        QFETCH(QString, folder);
        QFETCH(QString, changedHere);
        QFETCH(bool, editsSyncedFile);
        EncryptedFolderScene scene;
        QVERIFY(scene.isValid());
        auto &[server, api, tree, here, folderId] = scene;
        const QString synced = folder + QStringLiteral("/a.txt");
        QVERIFY(here.write(synced, content(300, 'a')));
        QVERIFY2(here.sync(), qPrintable(here.errors().join(QLatin1Char('\n'))));
        Device there(server.server().url());
        QVERIFY2(there.sync(), qPrintable(there.errors().join(QLatin1Char('\n'))));
        QCOMPARE(there.read(synced), content(300, 'a'));
        SyncJournalFileRecord before;
        QVERIFY(here.client->journal().getFileRecord(folder.toUtf8(), &before));
        QVERIFY(!before._e2eMangledName.isEmpty());

        const QByteArray mine = content(500, 'm');
        QVERIFY(here.write(changedHere, mine));
        QVERIFY(QDir(there.path(folder)).removeRecursively());
        QVERIFY2(there.sync(), qPrintable(there.errors().join(QLatin1Char('\n'))));
        QVERIFY(!tree.find(before._e2eMangledName));
        const QByteArray theirs = content(700, 't');
        QVERIFY(there.write(folder + QStringLiteral("/d.txt"), theirs));
        QVERIFY2(there.sync(), qPrintable(there.errors().join(QLatin1Char('\n'))));

        QVERIFY2(syncUntilQuiet(here), qPrintable(here.errors().join(QLatin1Char('\n'))));
        QCOMPARE(here.read(changedHere), mine);
        QCOMPARE(here.read(folder + QStringLiteral("/d.txt")), theirs);
        QCOMPARE(here.read(synced), editsSyncedFile ? mine : QByteArray("<missing>"));
        SyncJournalFileRecord after;
        QVERIFY(here.client->journal().getFileRecord(folder.toUtf8(), &after));
        QVERIFY(after._fileId != before._fileId);
        QVERIFY(tree.find(after._e2eMangledName));

        QVERIFY2(syncUntilQuiet(there), qPrintable(there.errors().join(QLatin1Char('\n'))));
        QCOMPARE(filesBelowEnc(there), filesBelowEnc(here));
        QVERIFY(here.sync());
        QCOMPARE(here.changed(), QStringList());
        QCOMPARE(documentGaps(*api, tree, "enc"), QStringList());
    }

    // As above, but what changed here lies in a folder below the one made anew, which the new
    // folder lacks: that folder is created again inside the new one. A folder beside it that
    // nothing changed here goes, locally, in the same run; the folder made anew is then not
    // recorded at the end of the run, and what is created inside it must still go under its new
    // random name, not the one the journal had. A run cut between two of the folders it creates
    // again is completed by the next one.
    void restoredInFolderMadeAnew_data()
    {
        QTest::addColumn<QString>("replaced");
        QTest::addColumn<QString>("theirs");
        QTest::addColumn<QString>("edited");
        QTest::addColumn<QString>("dropped");
        // A request of the run that creates the folders again, after the first of its kind, is
        // answered with this status (0: the connection closes unanswered).
        QTest::addColumn<QByteArray>("cutMethod");
        QTest::addColumn<QString>("cutPath");
        QTest::addColumn<int>("cutStatus");
        const QString dav = QStringLiteral("^/remote\\.php/dav/");
        QTest::newRow("a folder beside one that goes")
            << QStringLiteral("enc/B") << QStringLiteral("enc/B/d.txt") << QStringLiteral("enc/B/doc3/a.txt")
            << QStringLiteral("enc/B/gone/g.txt") << QByteArray() << QString() << 0;
        QTest::newRow("two folders deep")
            << QStringLiteral("enc/B") << QStringLiteral("enc/B/d.txt")
            << QStringLiteral("enc/B/C/doc3/a.txt") << QStringLiteral("enc/B/gone/g.txt") << QByteArray()
            << QString() << 0;
        QTest::newRow("below two folders made anew")
            << QStringLiteral("enc/A") << QStringLiteral("enc/A/B/d.txt")
            << QStringLiteral("enc/A/B/doc3/a.txt") << QStringLiteral("enc/A/B/gone/g.txt") << QByteArray()
            << QString() << 0;
        QTest::newRow("the folder that goes is deeper")
            << QStringLiteral("enc/B") << QStringLiteral("enc/B/d.txt") << QStringLiteral("enc/B/doc3/a.txt")
            << QStringLiteral("enc/B/E/gone/g.txt") << QByteArray() << QString() << 0;
        QTest::newRow("two folders deep, the inner MKCOL refused")
            << QStringLiteral("enc/B") << QStringLiteral("enc/B/d.txt")
            << QStringLiteral("enc/B/C/doc3/a.txt") << QStringLiteral("enc/B/gone/g.txt")
            << QByteArray("MKCOL") << dav << 500;
        QTest::newRow("two folders deep, the inner MKCOL unanswered")
            << QStringLiteral("enc/B") << QStringLiteral("enc/B/d.txt")
            << QStringLiteral("enc/B/C/doc3/a.txt") << QStringLiteral("enc/B/gone/g.txt")
            << QByteArray("MKCOL") << dav << 0;
        QTest::newRow("two folders deep, the inner folder's entry refused")
            << QStringLiteral("enc/B") << QStringLiteral("enc/B/d.txt")
            << QStringLiteral("enc/B/C/doc3/a.txt") << QStringLiteral("enc/B/gone/g.txt") << QByteArray("PUT")
            << QStringLiteral("/meta-data/") << 500;
    }
    void restoredInFolderMadeAnew()
    {
        QFETCH(QString, replaced);
        QFETCH(QString, theirs);
        QFETCH(QString, edited);
        QFETCH(QString, dropped);
        QFETCH(QByteArray, cutMethod);
        QFETCH(QString, cutPath);
        QFETCH(int, cutStatus);
        EncryptedFolderScene scene;
        QVERIFY(scene.isValid());
        auto &[server, api, tree, here, folderId] = scene;
        QVERIFY(here.write(edited, content(300, 'a')));
        QVERIFY(here.write(dropped, content(200, 'g')));
        QVERIFY2(here.sync(), qPrintable(here.errors().join(QLatin1Char('\n'))));
        Device there(server.server().url());
        QVERIFY2(there.sync(), qPrintable(there.errors().join(QLatin1Char('\n'))));
        QCOMPARE(there.read(edited), content(300, 'a'));
        SyncJournalFileRecord before;
        QVERIFY(here.client->journal().getFileRecord(replaced.toUtf8(), &before));
        QVERIFY(!before._e2eMangledName.isEmpty());

        const QByteArray mine = content(500, 'm');
        QVERIFY(here.write(edited, mine));
        QVERIFY(QDir(there.path(replaced)).removeRecursively());
        QVERIFY2(there.sync(), qPrintable(there.errors().join(QLatin1Char('\n'))));
        QVERIFY(!tree.find(before._e2eMangledName));
        QVERIFY(there.write(theirs, content(700, 't')));
        QVERIFY2(there.sync(), qPrintable(there.errors().join(QLatin1Char('\n'))));

        // A lock this device took is given back by the run that took it.
        const auto heldLocks = [&api = api, &tree = tree] {
            QStringList held;
            std::function<void(const ServerNode *, const QByteArray &)> walk = [&](const ServerNode *folder,
                                                                                   const QByteArray &path) {
                if (!api->lockToken(ServerTree::idOf(folder)).isEmpty())
                    held << QString::fromUtf8(path);
                for (const auto &[name, child] : folder->children) {
                    if (child->isDirectory)
                        walk(child.get(), path + '/' + name);
                }
            };
            walk(tree.find("enc"), "enc");
            return held;
        };
        if (cutMethod.isEmpty()) {
            QVERIFY2(here.sync(), qPrintable(here.errors().join(QLatin1Char('\n'))));
        } else {
            Fault cut = Fault::onPath(cutPath).method(cutMethod).after(1).once();
            server.server().faults().add(cutStatus ? cut.reply(cutStatus) : cut.closeBeforeReply());
            QVERIFY(!here.sync() || !here.errors().isEmpty());
            server.server().faults().clear();
        }
        QCOMPARE(heldLocks(), QStringList());
        QVERIFY2(syncUntilQuiet(here), qPrintable(here.errors().join(QLatin1Char('\n'))));
        QCOMPARE(here.read(edited), mine);
        QCOMPARE(here.read(theirs), content(700, 't'));
        QVERIFY(!QFileInfo::exists(here.path(dropped)));
        // Every folder on the way records the server's folder, by file id and random name.
        for (QString folder = edited.section(QLatin1Char('/'), 0, -2); folder != QLatin1String("enc");
             folder = folder.section(QLatin1Char('/'), 0, -2)) {
            SyncJournalFileRecord record;
            QVERIFY(here.client->journal().getFileRecord(folder.toUtf8(), &record));
            const ServerNode *node = tree.find(record._e2eMangledName);
            QVERIFY2(node && node->isDirectory, qPrintable(folder));
            QCOMPARE(record._fileId, ServerTree::idOf(node));
        }

        QVERIFY2(syncUntilQuiet(there), qPrintable(there.errors().join(QLatin1Char('\n'))));
        QCOMPARE(filesBelowEnc(there), filesBelowEnc(here));
        QVERIFY(here.sync());
        QCOMPARE(here.changed(), QStringList());
        QCOMPARE(documentGaps(*api, tree, "enc"), QStringList());
        QCOMPARE(heldLocks(), QStringList());
    }

    void metadataUnavailable()
    {
        EncryptedFolderScene scene;
        QVERIFY(scene.isValid());
        auto &[server, api, tree, device, folderId] = scene;
        const QByteArray a = content(1000, 'a');
        QVERIFY(device.write(QStringLiteral("enc/a.txt"), a));
        QVERIFY(device.sync());
        QCOMPARE(serverNames(tree, "enc").size(), 1);

        server.server().faults().add(Fault::onPath(QStringLiteral("/meta-data/")).method("GET").reply(500));
        (void)device.sync();
        QCOMPARE(device.changed(), QStringList());
        QCOMPARE(device.read(QStringLiteral("enc/a.txt")), a);
        QCOMPARE(serverNames(tree, "enc").size(), 1);
        SyncJournalFileRecord record;
        QVERIFY(device.client->journal().getFileRecord(QByteArrayLiteral("enc/a.txt"), &record));
        QVERIFY(record.isValid());
    }

    // A rename or move inside, into or out of the encrypted folder goes up as a new file and the
    // removal of the old one. The upload's checksum is that of the ciphertext it sends (the
    // plaintext's never reaches the server), the upload goes first, and the old copy goes only
    // once the new one is on the server: refused once or for several runs, the other device keeps
    // the file. A removal refused once after the upload (as a run cut between the two) is done by
    // the next run, and the other device ends with the moved file alone.
    void moveInsideEncryptedFolder_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("refused");
        const QList<std::pair<const char *, std::pair<QString, QString>>> moves{
            {"a rename", {QStringLiteral("enc/a.txt"), QStringLiteral("enc/r.txt")}},
            {"a rename to an earlier name", {QStringLiteral("enc/r.txt"), QStringLiteral("enc/a.txt")}},
            {"a nested file", {QStringLiteral("enc/sub/a.txt"), QStringLiteral("enc/sub/r.txt")}},
            {"a nested folder", {QStringLiteral("enc/sub"), QStringLiteral("enc/sub2")}},
            {"to another nested folder",
                {QStringLiteral("enc/sub/a.txt"), QStringLiteral("enc/other/a.txt")}},
            {"a case-only rename", {QStringLiteral("enc/a.txt"), QStringLiteral("enc/A.txt")}},
            {"in from a plain folder", {QStringLiteral("plain/a.txt"), QStringLiteral("enc/a.txt")}},
            {"out to a plain folder", {QStringLiteral("enc/sub/a.txt"), QStringLiteral("plain/a.txt")}},
        };
        // "lasting": the new copy's upload is refused over four runs, the retry-later list skipping
        // it after the first; the source stays on the server and on the other device meanwhile.
        const QList<std::pair<const char *, const char *>> refusals{{"", ""},
            {"upload", ", its upload refused once"}, {"removal", ", its removal refused once"},
            {"lasting", ", its upload refused over four runs"}};
        for (const auto &[name, move] : moves) {
            for (const auto &[refused, says] : refusals)
                QTest::addRow("%s%s", name, says)
                    << move.first << move.second << QString::fromLatin1(refused);
        }
    }
    void moveInsideEncryptedFolder()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, refused);
        const bool uploadRefused = refused == QLatin1String("upload");
        const bool removalRefused = refused == QLatin1String("removal");
        const bool lasting = refused == QLatin1String("lasting");

        EncryptedFolderScene scene;
        QVERIFY(scene.isValid());
        auto &[server, api, tree, first, folderId] = scene;
        const bool folder = !from.endsWith(QLatin1String(".txt"));
        const QString file = folder ? from + QStringLiteral("/a.txt") : from;
        const QString moved = folder ? to + QStringLiteral("/a.txt") : to;
        const QByteArray plain = content(3000, 'm');
        QVERIFY(first.write(file, plain));
        QVERIFY(first.write(QStringLiteral("enc/other/o.txt"), content(100, 'o')));
        QVERIFY2(first.sync(), qPrintable(first.errors().join(QLatin1Char('\n'))));
        Device second(server.server().url());
        QVERIFY(second.sync());
        QCOMPARE(second.read(file), plain);

        server.server().journal().clear();
        server.server().journal().setRecordBodies(true);
        if (uploadRefused || removalRefused)
            server.server().faults().add(Fault::onPath(QStringLiteral("^/remote\\.php/dav/files/alice/"))
                                             .method(uploadRefused ? "PUT" : "DELETE")
                                             .once()
                                             .reply(500));
        if (lasting)
            server.server().faults().add(
                Fault::onPath(QStringLiteral("^/remote\\.php/dav/files/alice/")).method("PUT").reply(500));
        QVERIFY(QDir().mkpath(QFileInfo(first.path(to)).path()));
        QVERIFY(QDir(first.path(QString())).rename(from, to));
        for (int run = 0; lasting && run < 4; ++run) {
            QVERIFY(!first.sync());
            QVERIFY2(second.sync(), qPrintable(second.errors().join(QLatin1Char('\n'))));
            QCOMPARE(second.read(file), plain);
            QCOMPARE(second.read(moved), QByteArray("<missing>"));
        }
        if (lasting) {
            server.server().faults().clear();
            first.client->journal().wipeErrorBlacklist();
        }
        if (uploadRefused || removalRefused) {
            (void)first.sync();
            QVERIFY(second.sync());
            QCOMPARE(second.read(removalRefused ? moved : file), plain);
            first.client->journal().wipeErrorBlacklist();
        }
        QVERIFY2(first.sync(), qPrintable(first.errors().join(QLatin1Char('\n'))));
        QVERIFY2(syncUntilQuiet(first), qPrintable(first.errors().join(QLatin1Char('\n'))));

        const QByteArray sha1 = QCryptographicHash::hash(plain, QCryptographicHash::Sha1).toHex();
        qsizetype lastUpload = -1;
        qsizetype firstRemoval = -1;
        const auto entries = server.server().journal().entries();
        for (qsizetype i = 0; i < entries.size(); ++i) {
            const auto &entry = entries.at(i);
            // A file moved out to the plain folder goes up as the plain file it now is.
            const bool plainFolder = entry.path.contains("/dav/files/alice/plain/");
            for (const auto &[name, value] : entry.headers.fields())
                QVERIFY2(plainFolder || !value.toLower().contains(sha1),
                    qPrintable(QString::fromLatin1(entry.method + ' ' + entry.path + ' ' + name)));
            QVERIFY2(plainFolder || !entry.body.toLower().contains(sha1),
                qPrintable(QString::fromLatin1(entry.method + ' ' + entry.path)));
            if (entry.method == "PUT" && entry.path.contains("/dav/files/") && entry.status < 300)
                lastUpload = i;
            if (entry.method == "DELETE" && entry.path.contains("/dav/files/") && firstRemoval < 0)
                firstRemoval = i;
        }
        QVERIFY(lastUpload >= 0);
        QVERIFY(firstRemoval > lastUpload);
        QVERIFY(documentGaps(*api, tree, "enc").isEmpty());

        QVERIFY(syncUntilQuiet(second));
        QCOMPARE(second.read(moved), plain);
        QVERIFY(!QFileInfo::exists(second.path(from)));
    }

    // The server answers 404 for the document of a folder this device synced with one: an upload
    // into it, or a listing of it, says the document is missing, never that it is of an older
    // format or that its key does not decrypt, and changes nothing on the server. Once the server
    // has the document again, the file goes up.
    void missingDocumentIsNamed_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("missing");
        QTest::addColumn<bool>("listed");
        QTest::newRow("upload into the top-level folder")
            << QStringLiteral("enc") << QStringLiteral("enc") << false;
        QTest::newRow("upload into a nested folder")
            << QStringLiteral("enc/sub") << QStringLiteral("enc/sub") << false;
        QTest::newRow("upload into a nested folder, the top-level document missing")
            << QStringLiteral("enc/sub") << QStringLiteral("enc") << false;
        QTest::newRow("listing of the top-level folder")
            << QStringLiteral("enc") << QStringLiteral("enc") << true;
        QTest::newRow("listing of a nested folder")
            << QStringLiteral("enc/sub") << QStringLiteral("enc/sub") << true;
    }
    void missingDocumentIsNamed()
    {
        QFETCH(QString, folder);
        QFETCH(QString, missing);
        QFETCH(bool, listed);
        EncryptedFolderScene scene;
        QVERIFY(scene.isValid());
        auto &[server, api, tree, first, folderId] = scene;
        QVERIFY(first.write(QStringLiteral("enc/a.txt"), content(100, 'a')));
        QVERIFY(first.write(QStringLiteral("enc/sub/b.txt"), content(200, 'b')));
        QVERIFY2(syncUntilQuiet(first), qPrintable(first.errors().join(QLatin1Char('\n'))));
        ServerNode *sub = nullptr;
        for (const auto &[name, node] : tree.find("enc")->children) {
            if (node->isDirectory)
                sub = node.get();
        }
        QVERIFY(sub);
        const QByteArray subId = QByteArray::number(sub->fileId);
        const QByteArray missingId = missing == QLatin1String("enc") ? folderId : subId;
        const auto documents = [&api = api, &folderId = folderId, &subId] {
            return QList<QByteArray>{api->metadata(folderId)->document, api->metadata(subId)->document};
        };
        const auto before = documents();
        const QStringList namesBefore = serverNames(tree, "enc");

        server.server().faults().add(
            Fault::onPath(QStringLiteral("/meta-data/0*%1$").arg(QString::fromLatin1(missingId)))
                .method("GET")
                .reply(404));
        QVERIFY(first.write(folder + QStringLiteral("/c.txt"), content(300, 'c')));
        if (listed)
            tree.touch(missing == QLatin1String("enc") ? tree.find("enc") : sub);
        QVERIFY(!first.sync());
        const QString errors = first.errors().join(QLatin1Char('\n'));
        QVERIFY2(errors.contains(QStringLiteral("The server has no encryption document for ")),
            qPrintable(errors));
        for (const auto *wrong : {"older format", "could not be decrypted"})
            QVERIFY2(!errors.contains(QLatin1String(wrong)), qPrintable(errors));
        QCOMPARE(documents(), before);
        QCOMPARE(serverNames(tree, "enc"), namesBefore);
        QCOMPARE(first.read(QStringLiteral("enc/a.txt")), content(100, 'a'));
        QCOMPARE(first.read(QStringLiteral("enc/sub/b.txt")), content(200, 'b'));

        server.server().faults().clear();
        first.client->journal().wipeErrorBlacklist();
        QVERIFY2(syncUntilQuiet(first), qPrintable(first.errors().join(QLatin1Char('\n'))));
        QCOMPARE(documentGaps(*api, tree, "enc"), QStringList());
        Device second(server.server().url());
        QVERIFY2(syncUntilQuiet(second), qPrintable(second.errors().join(QLatin1Char('\n'))));
        QCOMPARE(second.read(folder + QStringLiteral("/c.txt")), content(300, 'c'));
    }

    // Every request of an encrypted folder's whole life, from two devices: made in format 1.2
    // and migrated, files put in one request and in chunks, a conflict copy uploaded, files and a
    // folder renamed and moved, a file locked and unlocked, bob added and removed, a file and a
    // folder deleted. No URL, header or body names the plaintext, gives a file's size in a header
    // or a digest of its content: the server sees random names, ciphertext, and what it hands
    // out itself. The folder's own name "enc" is plain on the server, as every top-level
    // encrypted folder's is.
    void noRequestCarriesPlaintext()
    {
        ServerAccount server;
        auto *api = OcsEncryptionHandler::install(server.server());
        auto &tree = server.server().tree(QStringLiteral("alice"));
        announceTestAuthority(*api);
        Device first(server.server().url());
        Device second(server.server().url());
        const auto announce = [](Device &device, const QString &version) {
            device.client->account()->setCapabilities({
                {QStringLiteral("end-to-end-encryption"),
                    QVariantMap{{QStringLiteral("enabled"), true}, {QStringLiteral("api-version"), version}}},
                {QStringLiteral("uploadConflictFiles"), true},
            });
        };
        for (Device *device : {&first, &second})
            announce(*device, QStringLiteral("1.2"));

        PlaintextSearch search;
        const auto note = [&search](const QString &path) { search.addPathBelowFirst(path); };
        int versions = 0;
        const auto put = [&](Device &device, const QString &path, qint64 size) {
            const QByteArray bytes = content(int(size), char('a' + versions % 26));
            search.addContent(QStringLiteral("version %1 of %2").arg(++versions).arg(path), bytes);
            note(path);
            return device.write(path, bytes);
        };
        const auto move = [&](Device &device, const QString &from, const QString &to) {
            note(to);
            return QDir(device.path(QString())).rename(from, to);
        };
        const auto errors = [](const Device &device) { return device.errors().join(QLatin1Char('\n')); };

        // Made and filled in format 1.2, then migrated by the first device.
        QByteArray topId;
        QVERIFY(first.encryptFolder(tree, "enc", topId));
        const QString report = QString::fromUtf8("enc/Quarterly R\xc3\xabport Q7x.txt");
        const QString base = QStringLiteral("enc/SubDirP6/ConflictNameT8.txt");
        const QString ledger = QStringLiteral("enc/SubDirP6/InnerDirK3/Ledger-Zq9.csv");
        QVERIFY(put(first, report, 23417));
        QVERIFY(put(first, base, 31337));
        QVERIFY(put(first, ledger, 19973));
        QVERIFY2(syncUntilQuiet(first), qPrintable(errors(first)));
        QVERIFY2(syncUntilQuiet(second), qPrintable(errors(second)));
        QCOMPARE(documentFormat(*api, topId), QStringLiteral("1.2"));
        for (Device *device : {&first, &second})
            announce(*device, QStringLiteral("2.0"));
        QVERIFY2(syncUntilQuiet(first), qPrintable(errors(first)));
        QCOMPARE(documentFormat(*api, topId), QStringLiteral("2.0"));
        QVERIFY2(syncUntilQuiet(second), qPrintable(errors(second)));

        // A file in chunks, and a new folder.
        SyncOptions options = first.client->engine().syncOptions();
        options._initialChunkSize = 32 * 1024;
        options.verifyChunkSizes();
        first.client->engine().setSyncOptions(options);
        const auto chunks = [&server] {
            const auto puts = server.server().journal().matching("PUT");
            return std::count_if(puts.cbegin(), puts.cend(),
                [](const JournalEntry &put) { return put.headers.value("HV-Chunked") == "1"; });
        };
        QVERIFY(put(first, QStringLiteral("enc/SubDirP6/Chunked Archive Vx4.bin"), 70513));
        QVERIFY(put(first,
            QString::fromUtf8("enc/Fresh Folder W2/Memo \xc3\x91"
                              "5 notes.md"),
            12011));
        QVERIFY2(syncUntilQuiet(first), qPrintable(errors(first)));
        QCOMPARE(chunks(), 3);

        // Edited on both devices: the first keeps its version as a conflict copy and uploads it.
        QVERIFY(put(second, base, 31341));
        QVERIFY2(syncUntilQuiet(second), qPrintable(errors(second)));
        QVERIFY(put(first, base, 31339));
        QVERIFY2(syncUntilQuiet(first), qPrintable(errors(first)));
        const QStringList copies = QDir(first.path(QStringLiteral("enc/SubDirP6")))
                                       .entryList({QStringLiteral("*conflicted copy*")}, QDir::Files);
        QCOMPARE(copies.size(), 1);
        note(QStringLiteral("enc/SubDirP6/") + copies.first());

        // Renamed, moved to another folder, a folder renamed.
        QVERIFY(put(first, QString::fromUtf8("enc/SubDirP6/InnerDirK3/Keep N\xc3\xb6te J4.txt"), 15237));
        QVERIFY2(syncUntilQuiet(first), qPrintable(errors(first)));
        const QString renamed = QString::fromUtf8("enc/Quarterly R\xc3\xabport Q8y.txt");
        const QString movedLedger = QStringLiteral("enc/Fresh Folder W2/Ledger-Zq9.csv");
        QVERIFY(move(first, report, renamed));
        QVERIFY(move(first, ledger, movedLedger));
        QVERIFY(move(
            first, QStringLiteral("enc/SubDirP6/InnerDirK3"), QStringLiteral("enc/SubDirP6/InnerDirR5")));
        note(QString::fromUtf8("enc/SubDirP6/InnerDirR5/Keep N\xc3\xb6te J4.txt"));
        QVERIFY2(syncUntilQuiet(first), qPrintable(errors(first)));
        QVERIFY2(syncUntilQuiet(second), qPrintable(errors(second)));
        QCOMPARE(filesBelowEnc(second), filesBelowEnc(first));

        // Locked and unlocked, as the file manager's menu asks.
        const auto account = first.client->account();
        for (const auto status :
            {SyncFileItemEnums::LockStatus::LockedItem, SyncFileItemEnums::LockStatus::UnlockedItem}) {
            SyncJournalFileRecord record;
            QVERIFY(first.client->journal().getFileRecord(movedLedger.toUtf8(), &record) && record.isValid());
            int done = 0;
            QString failure;
            const auto succeeded =
                connect(account.data(), &Account::lockFileSuccess, this, [&done] { ++done; });
            const auto failed = connect(account.data(), &Account::lockFileError, this,
                [&failure](const QString &message) { failure = message; });
            account->setLockFileState(QLatin1Char('/') + movedLedger, QStringLiteral("/"),
                first.path(QString()), QString::fromUtf8(record._etag), &first.client->journal(), status,
                SyncFileItemEnums::LockOwnerType::UserLock);
            QTRY_VERIFY_WITH_TIMEOUT(done == 1 || !failure.isEmpty(), 20000);
            disconnect(succeeded);
            disconnect(failed);
            QVERIFY2(done == 1, qPrintable(failure));
            QVERIFY2(syncUntilQuiet(first), qPrintable(errors(first)));
        }
        QCOMPARE(server.server().journal().count("LOCK") + server.server().journal().count("UNLOCK"), 2);

        // Bob added and removed.
        const QSslCertificate bob(Ref::identity(QStringLiteral("bob")).certificatePem);
        QCOMPARE(
            changeBobInEnc(account, &first.client->journal(), UpdateE2eeFolderUsersMetadataJob::Add, bob),
            200);
        QVERIFY2(syncUntilQuiet(second), qPrintable(errors(second)));
        QCOMPARE(changeBobInEnc(account, &first.client->journal(), UpdateE2eeFolderUsersMetadataJob::Remove,
                     QSslCertificate()),
            200);
        QVERIFY2(syncUntilQuiet(first), qPrintable(errors(first)));

        // A file and a folder deleted.
        QVERIFY(QFile::remove(first.path(renamed)));
        QVERIFY(QDir(first.path(QStringLiteral("enc/SubDirP6/InnerDirR5"))).removeRecursively());
        QVERIFY2(syncUntilQuiet(first), qPrintable(errors(first)));
        QVERIFY2(syncUntilQuiet(second), qPrintable(errors(second)));
        QCOMPARE(filesBelowEnc(second), filesBelowEnc(first));
        QCOMPARE(filesBelowEnc(first).size(), 5);
        QCOMPARE(documentGaps(*api, tree, "enc"), QStringList());

        const auto requests = server.server().journal().entries();
        QStringList found;
        for (const auto &request : requests)
            found << search.findInRequest(request);
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
    }
};

QTEST_GUILESS_MAIN(TestEncryptedSync)
#include "testencryptedsync.moc"
