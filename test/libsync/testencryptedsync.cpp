// Whole sync runs of two devices of one user through an encrypted folder on the test server:
// what one device writes, changes, makes or deletes there reaches the other one decrypted, while
// the server only ever holds random names and ciphertext.
#include "clientsideencryption.h"
#include "davnamespaces.h"
#include "encrypteddevice.h"
#include "encryptedfolderscene.h"
#include "faulttable.h"
#include "fileserver.h"
#include "metadatareference.h"
#include "ocsencryptionhandler.h"
#include "serveraccount.h"
#include "servertree.h"
#include "syncclient.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>


#include <optional>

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
    // metadata lists.
    void typeChange_data()
    {
        QTest::addColumn<bool>("fileBecomesFolder");
        QTest::newRow("file becomes folder") << true;
        QTest::newRow("folder becomes file") << false;
    }
    void typeChange()
    {
        QFETCH(bool, fileBecomesFolder);
        EncryptedFolderScene scene;
        QVERIFY(scene.isValid());
        auto &[server, api, tree, first, folderId] = scene;
        const QByteArray before = content(700, 'p');
        const QByteArray after = content(900, 'q');
        const QString name = QStringLiteral("enc/x");
        const QString inner = QStringLiteral("enc/x/inner.txt");
        QVERIFY(first.write(fileBecomesFolder ? name : inner, before));
        QVERIFY2(first.sync(), qPrintable(first.errors().join(QLatin1Char('\n'))));
        Device second(server.server().url());
        QVERIFY2(second.sync(), qPrintable(second.errors().join(QLatin1Char('\n'))));
        QCOMPARE(second.read(fileBecomesFolder ? name : inner), before);

        QVERIFY(
            fileBecomesFolder ? QFile::remove(first.path(name)) : QDir(first.path(name)).removeRecursively());
        QVERIFY(first.write(fileBecomesFolder ? inner : name, after));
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
        QVERIFY2(syncUntilQuiet(first), qPrintable(first.errors().join(QLatin1Char('\n'))));
        QVERIFY2(syncUntilQuiet(second), qPrintable(second.errors().join(QLatin1Char('\n'))));
        QCOMPARE(second.read(fileBecomesFolder ? inner : name), after);
        QCOMPARE(QFileInfo(second.path(name)).isDir(), fileBecomesFolder);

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
        QVERIFY(first.sync());
        QCOMPARE(first.changed(), QStringList());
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
        server.server().faults().add(
            Fault::onPath(QStringLiteral("^/remote\\.php/dav/files/alice/enc/[0-9a-f]{32}$"))
                .method("DELETE")
                .once()
                .reply(503));
        server.server().faults().add(
            Fault::onPath(QStringLiteral("/lock/")).method("DELETE").closeBeforeReply());
        QVERIFY(!first.sync());
        server.server().faults().clear();
        // The lock's time-out lifts it, as time passes.
        api->setLock(folderId, {});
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

    // Without its metadata a listing holds only random names: the folder is skipped, so nothing
    // synced there looks deleted on either side.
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
};

QTEST_GUILESS_MAIN(TestEncryptedSync)
#include "testencryptedsync.moc"
