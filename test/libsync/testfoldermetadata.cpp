// Encrypted folder metadata against an independent writer and reader: format 2.x both ways with
// its users, keys, checksums and signature, the reader's refusals, format 1.x, and file drops.
#include "clientsideencryption.h"
#include "encryptionaccount.h"
#include "encryptionreference.h"
#include "foldermetadata.h"
#include "logcapture.h"
#include "metadatareference.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace HVC;
namespace Ref = TestSupport::MetadataReference;

// The value is never read. The variable is there so that its initialiser runs the call before
// main() starts, ahead of the first test.
[[maybe_unused]] const bool ownLoggingRules = TestSupport::dropCallerLoggingRules();

namespace {

using Metadata = std::unique_ptr<FolderMetadata>;

// Builds the metadata and waits for its set-up to complete.
Metadata readMetadata(const AccountPtr &account, const QByteArray &reply, const QByteArray &signature,
    FolderMetadata::FolderType type = FolderMetadata::FolderType::Root,
    const RootEncryptedFolderInfo &info = RootEncryptedFolderInfo::makeDefault())
{
    // The set-up is started by the constructor, but its signal comes later through the event loop.
    // This is why a spy attached afterwards still sees it, and why isValid() means something only
    // once the wait is over.
    Metadata metadata(new FolderMetadata(account, QStringLiteral("/remote"), reply, info, signature, type));
    QSignalSpy complete(metadata.get(), &FolderMetadata::setupComplete);
    // A missing signal only gives a warning here. The object is returned all the same, and the
    // caller's own check of isValid() or of the content decides about the test.
    if (!complete.wait(10000))
        qWarning("no setupComplete");
    return metadata;
}

// Reply and signature are made from the same object, so the signature fits the document. Tests
// that need a mismatch call readMetadata() with the two parts themselves.
Metadata readSigned(const AccountPtr &account, const QJsonObject &outer, const Ref::Identity &signer)
{
    return readMetadata(account, Ref::ocsReply(outer), Ref::signDocument2(outer, signer));
}

// An empty reply and an empty signature stand for a folder that has no metadata yet. With the
// default type Root, the account's user becomes its first user and a key is generated.
Metadata newTopLevelFolder(const AccountPtr &account)
{
    return readMetadata(account, {}, {});
}

// Text that does not parse gives an empty object, so an empty or broken document shows up as
// missing members in the checks that follow.
QJsonObject outerOf(const QByteArray &written)
{
    return QJsonDocument::fromJson(written).object();
}

// Keeps the order of files(), which several tests compare as well as the names.
QStringList plainNames(const FolderMetadata &metadata)
{
    QStringList names;
    for (const auto &file : metadata.files())
        names.append(file.originalFilename);
    return names;
}

// Key, vector and tag are filled with different letters, so a mix-up of the three would show. They
// also differ from the reference's small "k", "i" and "t", which tells entries made here from
// entries the reference wrote.
FolderMetadata::EncryptedFile entry(
    const QString &encryptedName, const QString &name, const QByteArray &mimetype)
{
    FolderMetadata::EncryptedFile file;
    file.encryptedFilename = encryptedName;
    file.originalFilename = name;
    file.mimetype = mimetype;
    file.encryptionKey = QByteArray(16, 'K');
    file.initializationVector = QByteArray(16, 'V');
    file.authenticationTag = QByteArray(16, 'T');
    return file;
}

QByteArray innerJson(const QJsonObject &inner)
{
    return QJsonDocument(inner).toJson(QJsonDocument::Compact);
}

// With TOLVARY_FUZZ_CORPUS_DIR set, the documents the tests write become the corpus of the
// metadata fuzz target: its mode byte (see test/fuzz/foldermetadata_fuzz.cpp), then the JSON.
void saveCorpus(const char *name, char mode, const QJsonObject &document)
{
    // Without the variable this does nothing, so ordinary test runs write no files. The folder has
    // to exist, as QFile does not create it, and a file of the same name from an earlier call is
    // overwritten.
    const auto dir = qEnvironmentVariable("TOLVARY_FUZZ_CORPUS_DIR");
    if (dir.isEmpty())
        return;
    QFile file(dir + QLatin1Char('/') + QLatin1String(name));
    if (file.open(QIODevice::WriteOnly))
        file.write(QByteArray(1, mode) + QJsonDocument(document).toJson(QJsonDocument::Compact));
}

}

// The tests share the two identities as members and otherwise build their own account and
// metadata, so they can run alone or in any order. Most of them set the client against the
// reference in one direction: the reference writes and the client reads, or the other way round.
class TestFolderMetadata : public QObject
{
    Q_OBJECT

    Ref::Identity _alice = Ref::identity(QStringLiteral("alice"));
    // The second user. Documents are shared with bob, he loses access in addAndRemoveUser(), and
    // his certificate is the one that must not verify a signature made by alice.
    Ref::Identity _bob = Ref::identity(QStringLiteral("bob"));

private slots:
    void setupVersion_data()
    {
        QTest::addColumn<QJsonObject>("document");
        QTest::addColumn<int>("version");
        // Puts the version inside the "metadata" object, where 1.x documents carry it. The lambda
        // below puts it at the top level, as 2.x does.
        const auto legacy = [](const QJsonValue &version) {
            return QJsonObject{
                {QStringLiteral("metadata"), QJsonObject{{QStringLiteral("version"), version}}}};
        };
        const auto top = [](const QJsonValue &version) {
            return QJsonObject{{QStringLiteral("version"), version}};
        };
        // A version may be a JSON number or a text, and "2" and "2.0" mean the same.
        QTest::newRow("2 number") << top(2) << int(FolderMetadata::Version2_0);
        QTest::newRow("2.0 text") << top(QStringLiteral("2.0")) << int(FolderMetadata::Version2_0);
        QTest::newRow("2 text") << top(QStringLiteral("2")) << int(FolderMetadata::Version2_0);
        // 2.1 is recognised when reading, although latestSupportedVersion() shows that the client
        // does not choose it for writing.
        QTest::newRow("2.1 number") << top(2.1) << int(FolderMetadata::Version2_1);
        QTest::newRow("1.2 in metadata") << legacy(1.2) << int(FolderMetadata::Version1_2);
        QTest::newRow("1 in metadata") << legacy(1) << int(FolderMetadata::Version1);
        // 1.1 has no value of its own and falls together with 1.0 under Version1.
        QTest::newRow("1.1 text in metadata")
            << legacy(QStringLiteral("1.1")) << int(FolderMetadata::Version1);
        // Read as 1.x, a format this client does not know would skip the checks of 2.x.
        QTest::newRow("unknown 2.2") << top(2.2) << int(FolderMetadata::VersionUndefined);
        QTest::newRow("unknown 3") << top(3) << int(FolderMetadata::VersionUndefined);
        QTest::newRow("unknown 3.0 in metadata")
            << legacy(QStringLiteral("3.0")) << int(FolderMetadata::VersionUndefined);
        QTest::newRow("not a version") << top(true) << int(FolderMetadata::VersionUndefined);
        // Holds 1.2 in "metadata" and "2.0" at the top. The inner one is looked at first, so the
        // result is Version1_2.
        auto both = legacy(1.2);
        both.insert(QStringLiteral("version"), QStringLiteral("2.0"));
        QTest::newRow("metadata version wins") << both << int(FolderMetadata::Version1_2);
        // A document without any version is taken for the oldest format, and so is an empty reply,
        // which the test checks besides each row.
        QTest::newRow("none") << QJsonObject() << int(FolderMetadata::Version1);
    }

    void setupVersion()
    {
        QFETCH(QJsonObject, document);
        QFETCH(int, version);
        QCOMPARE(int(FolderMetadata::setupVersionFromExistingMetadata(Ref::ocsReply(document))), version);
        QCOMPARE(int(FolderMetadata::setupVersionFromExistingMetadata({})), int(FolderMetadata::Version1));
    }

    // The server's API version sets the format the client writes. A 2.1 server still gets 2.0, 1.1
    // is served with Version1, and a version below 1 gives VersionUndefined.
    void latestSupportedVersion_data()
    {
        QTest::addColumn<QString>("apiVersion");
        QTest::addColumn<int>("latest");
        QTest::newRow("2.1") << QStringLiteral("2.1") << int(FolderMetadata::Version2_0);
        QTest::newRow("2.0") << QStringLiteral("2.0") << int(FolderMetadata::Version2_0);
        QTest::newRow("1.2") << QStringLiteral("1.2") << int(FolderMetadata::Version1_2);
        QTest::newRow("1.1") << QStringLiteral("1.1") << int(FolderMetadata::Version1);
        QTest::newRow("0.9") << QStringLiteral("0.9") << int(FolderMetadata::VersionUndefined);
    }

    void latestSupportedVersion()
    {
        QFETCH(QString, apiVersion);
        QFETCH(int, latest);
        const auto account = TestSupport::makeEncryptionAccount(QStringLiteral("alice"), apiVersion);
        // A nested folder takes its key from the info object, here 16 bytes of "a", and so needs
        // no users. The checksum "x" is a filler: the test looks at the version alone.
        const auto metadata = readMetadata(account, {}, {}, FolderMetadata::FolderType::Nested,
            RootEncryptedFolderInfo(QString(), QByteArray(16, 'a'), QByteArray(16, 'a'), {"x"}));
        QCOMPARE(int(metadata->latestSupportedMetadataVersion()), latest);
    }

    // The reference writes a top-level folder for alice and bob, signed by alice; both read it.
    void readsReferenceDocument2()
    {
        Ref::Document2 document;
        document.users = {_alice, _bob};
        // The counter read is 7, and newCounter() is one above it, 8. counter() itself keeps the
        // value of the document.
        document.counter = 7;
        // Three entries of "files" and one of "folders". The client lists the files first and the
        // folders after them, which is the order compared below.
        document.files = {{QStringLiteral("0a1b"), QStringLiteral("report.txt")},
            {QStringLiteral("0a1c"), QStringLiteral("image.png"), "image/png"},
            {QStringLiteral("0a1d"), QStringLiteral("old dir"), "inode/directory"}};
        document.folders = {{QStringLiteral("f001"), QStringLiteral("Photos")}};
        const auto outer = Ref::writeDocument2(document);
        const auto signature = Ref::signDocument2(outer, _alice);

        // Each user unwraps the same metadata key with a private key of their own, so all checks
        // have to hold for both. The signature is alice's in both rounds: bob must accept a
        // document signed by another user of the folder.
        for (const auto &reader : {QStringLiteral("alice"), QStringLiteral("bob")}) {
            const auto account = TestSupport::makeEncryptionAccount(reader);
            const auto metadata = readMetadata(account, Ref::ocsReply(outer), signature);
            QVERIFY2(metadata->isValid(), qPrintable(reader));
            QCOMPARE(metadata->binaryMetadataKeyForDecryption(), document.metadataKey);
            QCOMPARE(metadata->counter(), quint64(7));
            QCOMPARE(metadata->newCounter(), quint64(8));
            QCOMPARE(
                metadata->folderUserIds(), QStringList({QStringLiteral("alice"), QStringLiteral("bob")}));
            // The checksum list holds the SHA-256, in hex, of the key in use. verifyMetadataKey()
            // checks a key against this list.
            QCOMPARE(metadata->keyChecksums(), QSet<QByteArray>{Ref::sha256Hex(document.metadataKey)});
            QCOMPARE(plainNames(*metadata),
                QStringList({QStringLiteral("report.txt"), QStringLiteral("image.png"),
                    QStringLiteral("old dir"), QStringLiteral("Photos")}));
            const auto files = metadata->files();
            QCOMPARE(files.at(0).encryptionKey, QByteArray(16, 'k'));
            QCOMPARE(files.at(0).initializationVector, QByteArray(16, 'i'));
            QCOMPARE(files.at(0).authenticationTag, QByteArray(16, 't'));
            // The document said "inode/directory". The client turns it into its own folder type,
            // so later code has one spelling to deal with.
            QCOMPARE(files.at(2).mimetype, QByteArray("httpd/unix-directory"));
            QVERIFY(files.at(3).isDirectory());
            QVERIFY(!files.at(0).isDirectory());
            QVERIFY(metadata->isVersion2AndUp());
            // The document already has the format the client would write.
            // migrationWritesVersion2() shows the opposite case.
            QVERIFY(!metadata->encryptedMetadataNeedUpdate());
        }
    }

    // The client writes; the reference unwraps with RSA-OAEP, decrypts, gunzips and checks the
    // signature with openssl cms -verify; then the other user's client reads the same bytes.
    void writesDocument2ForReference()
    {
        // Order matters in this test: the user is added before the entries are written, and the
        // signature and version are read after encryptedMetadata(), which produces them.
        const auto alice = TestSupport::makeEncryptionAccount(QStringLiteral("alice"));
        const auto metadata = newTopLevelFolder(alice);
        QVERIFY(metadata->isValid());
        QVERIFY(metadata->addUser(QStringLiteral("bob"), QSslCertificate(_bob.certificatePem),
            FolderMetadata::CertificateType::SoftwareBrevoraCertificate));
        metadata->addEncryptedFile(entry(QStringLiteral("e1"), QStringLiteral("notes.md"), "text/markdown"));
        metadata->addEncryptedFile(
            entry(QStringLiteral("e2"), QStringLiteral("Sub"), "httpd/unix-directory"));

        const auto written = metadata->encryptedMetadata();
        QVERIFY(!written.isEmpty());
        const auto outer = outerOf(written);
        saveCorpus("top-level.json", 0, outer);
        QCOMPARE(outer.value(QStringLiteral("version")).toString(), QStringLiteral("2.0"));
        QCOMPARE(int(metadata->encryptedMetadataVersion()), int(FolderMetadata::Version2_0));

        // Every user must get the same key out of the "users" array, and it must be the encryption
        // key. After addUser() that is no longer the key the folder was set up with.
        for (const auto &reader : {_alice, _bob}) {
            const auto read = Ref::readDocument2(outer, reader);
            QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
            QCOMPARE(read.metadataKey, metadata->binaryMetadataKeyForEncryption());
            // A new folder starts at 0 and its first written document carries 1.
            QCOMPARE(read.inner.value(QStringLiteral("counter")).toInteger(), 1);
            const auto files = read.inner.value(QStringLiteral("files")).toObject();
            // Just e1 is listed as a file. The folder entry e2 goes to "folders", where the server
            // name maps straight to the plain name, without key or nonce.
            QCOMPARE(files.keys(), QStringList{QStringLiteral("e1")});
            const auto file = files.value(QStringLiteral("e1")).toObject();
            QCOMPARE(file.value(QStringLiteral("filename")).toString(), QStringLiteral("notes.md"));
            QCOMPARE(file.value(QStringLiteral("key")).toString(),
                QString::fromLatin1(QByteArray(16, 'K').toBase64()));
            QCOMPARE(file.value(QStringLiteral("nonce")).toString(),
                QString::fromLatin1(QByteArray(16, 'V').toBase64()));
            QCOMPARE(read.inner.value(QStringLiteral("folders")).toObject(),
                QJsonObject({{QStringLiteral("e2"), QStringLiteral("Sub")}}));
            QStringList checksums;
            for (const auto &checksum : read.inner.value(QStringLiteral("keyChecksums")).toArray())
                checksums.append(checksum.toString());
            // The list has to include the key this very document is encrypted with, or a reader
            // would refuse it with "Could not verify metadataKey".
            QVERIFY(checksums.contains(QString::fromLatin1(Ref::sha256Hex(read.metadataKey))));
        }

        // The signature covers the base64 of exactly the reference's signature input.
        QCOMPARE(
            FolderMetadata::prepareMetadataForSignature(QJsonDocument(outer)), Ref::signatureInput(outer));
        // metadataSignature() is base64 text around the binary CMS signature. It belongs to the
        // latest call of encryptedMetadata(), so it is taken before the document is written a
        // second time below.
        const auto signature = QByteArray::fromBase64(metadata->metadataSignature());
        QVERIFY(Ref::cmsVerify(signature, Ref::signatureInput(outer).toBase64(), _alice.certificatePem));
        // The counter-check: with bob's certificate the same signature must fail. It shows that
        // the check above depends on the signer.
        QVERIFY(!Ref::cmsVerify(signature, Ref::signatureInput(outer).toBase64(), _bob.certificatePem));

        const auto bob = TestSupport::makeEncryptionAccount(QStringLiteral("bob"));
        const auto readBack = readMetadata(bob, Ref::ocsReply(outer), metadata->metadataSignature());
        QVERIFY(readBack->isValid());
        QCOMPARE(plainNames(*readBack), QStringList({QStringLiteral("notes.md"), QStringLiteral("Sub")}));
        QCOMPARE(readBack->counter(), quint64(1));

        // Written again: a fresh nonce, the same counter.
        const auto again = outerOf(metadata->encryptedMetadata());
        // Each call encrypts afresh, so two documents with the same content are not the same
        // bytes. A signature therefore fits just the document written along with it.
        QVERIFY(again.value(QStringLiteral("metadata")).toObject().value(QStringLiteral("nonce"))
            != outer.value(QStringLiteral("metadata")).toObject().value(QStringLiteral("nonce")));
        QCOMPARE(Ref::readDocument2(again, _alice).inner.value(QStringLiteral("counter")).toInteger(), 1);
    }

    void signatureInputPinned()
    {
        // A small document with two parts that must not be signed: the "filedrop" object and a
        // user's "encryptedFiledropKey". The values are placeholders, as nothing here is
        // decrypted.
        const QJsonObject outer{
            {QStringLiteral("version"), QStringLiteral("2.0")},
            {QStringLiteral("metadata"),
                QJsonObject{{QStringLiteral("nonce"), QStringLiteral("bm9uY2U=")},
                    {QStringLiteral("ciphertext"), QStringLiteral("Y2lwaGVy|bm9uY2U=")},
                    {QStringLiteral("authenticationTag"), QStringLiteral("dGFn")}}},
            {QStringLiteral("users"),
                QJsonArray{QJsonObject{{QStringLiteral("userId"), QStringLiteral("alice")},
                    {QStringLiteral("encryptedMetadataKey"), QStringLiteral("a2V5")},
                    {QStringLiteral("certificate"), QStringLiteral("PEM")},
                    {QStringLiteral("encryptedFiledropKey"), QStringLiteral("ZHJvcA==")}}}},
            {QStringLiteral("filedrop"), QJsonObject{{QStringLiteral("x"), QJsonObject()}}},
        };
        // The expected bytes are spelled out instead of computed, so an error made alike in the
        // client and in the reference would still show. Members are in alphabetical order without
        // spaces, and "filedrop" and "encryptedFiledropKey" are gone. Any change to this text
        // makes existing signatures fail to verify.
        const QByteArray pinned =
            "{\"metadata\":{\"authenticationTag\":\"dGFn\",\"ciphertext\":\"Y2lwaGVy|bm9uY2U=\","
            "\"nonce\":\"bm9uY2U=\"},\"users\":[{\"certificate\":\"PEM\","
            "\"encryptedMetadataKey\":\"a2V5\",\"userId\":\"alice\"}],\"version\":\"2.0\"}";
        QCOMPARE(FolderMetadata::prepareMetadataForSignature(QJsonDocument(outer)), pinned);

        auto otherVersion = outer;
        // The version is part of what is signed. Rewriting "2.0" as "2.1" changes the input, and a
        // signature made for the first no longer fits.
        otherVersion.insert(QStringLiteral("version"), QStringLiteral("2.1"));
        QVERIFY(FolderMetadata::prepareMetadataForSignature(QJsonDocument(otherVersion)) != pinned);
    }

    void nestedFolderReadsWithTopLevelKeys()
    {
        // A nested folder has no users and no wrapped key. It is encrypted with the top-level
        // folder's key, which the reader has to be given from outside.
        const QByteArray topKey(16, 'T');
        Ref::Document2 document;
        document.metadataKey = topKey;
        document.files = {{QStringLiteral("n1"), QStringLiteral("inner.txt")}};
        const auto outer = Ref::writeDocument2(document);
        saveCorpus("nested.json", 1, outer);
        const auto account = TestSupport::makeEncryptionAccount(QStringLiteral("alice"));
        // Two checksums, the first of an unrelated key. The folder's key may stand anywhere in the
        // list, as a top-level folder gathers one checksum for each key it has had.
        const RootEncryptedFolderInfo info(QStringLiteral("/top"), topKey, topKey,
            {Ref::sha256Hex(QByteArray(16, 'o')), Ref::sha256Hex(topKey)});

        const auto metadata = readMetadata(account, Ref::ocsReply(outer), Ref::signDocument2(outer, _alice),
            FolderMetadata::FolderType::Nested, info);
        QVERIFY(metadata->isValid());
        QCOMPARE(plainNames(*metadata), QStringList{QStringLiteral("inner.txt")});
        // The list comes from the info object and not from the document.
        QCOMPARE(metadata->keyChecksums(), info.keyChecksums);

        // Written again: no users and no checksums of its own, readable with the same key.
        const auto rewritten = outerOf(metadata->encryptedMetadata());
        QVERIFY(!rewritten.contains(QStringLiteral("users")));
        // Without a "users" array the reference finds no wrapped key for alice and says so. This
        // confirms from the reading side that the key was not written into the nested document.
        auto reading = Ref::readDocument2(rewritten, _alice);
        QVERIFY(reading.error.contains(QStringLiteral("no metadata key")));

        // With top-level checksums that do not hold its key, the nested folder is refused.
        const RootEncryptedFolderInfo foreign(
            QStringLiteral("/top"), topKey, topKey, {Ref::sha256Hex(QByteArray(16, 'o'))});
        // Document, signature and key are the ones accepted above. The missing checksum is the
        // single difference, so it has to be the cause of the refusal.
        const auto refused = readMetadata(account, Ref::ocsReply(outer), Ref::signDocument2(outer, _alice),
            FolderMetadata::FolderType::Nested, foreign);
        QVERIFY(!refused->isValid());
    }

    // Each change of the users makes a new metadata key and adds its checksum: one after the
    // set-up, two after adding bob, three after removing him.
    void addAndRemoveUser()
    {
        const auto alice = TestSupport::makeEncryptionAccount(QStringLiteral("alice"));
        const auto metadata = newTopLevelFolder(alice);
        QVERIFY(metadata->isValid());
        const auto firstKey = metadata->binaryMetadataKeyForEncryption();
        QCOMPARE(metadata->keyChecksums().size(), 1);

        QVERIFY(metadata->addUser(QStringLiteral("bob"), QSslCertificate(_bob.certificatePem),
            FolderMetadata::CertificateType::SoftwareBrevoraCertificate));
        const auto sharedKey = metadata->binaryMetadataKeyForEncryption();
        QVERIFY(sharedKey != firstKey);
        QCOMPARE(metadata->keyChecksums().size(), 2);
        // The decryption key stays the one from the set-up, while the encryption key has moved on.
        // The two must not be exchanged for each other after a change of users.
        QCOMPARE(metadata->binaryMetadataKeyForDecryption(), firstKey);
        QVERIFY(Ref::readDocument2(outerOf(metadata->encryptedMetadata()), _bob).error.isEmpty());

        QVERIFY(metadata->removeUser(QStringLiteral("bob")));
        // Bob knows sharedKey. Leaving him out of the list would not be enough if later documents
        // were still encrypted with it, so the removal brings a new key.
        QVERIFY(metadata->binaryMetadataKeyForEncryption() != sharedKey);
        QCOMPARE(metadata->keyChecksums().size(), 3);
        const auto written = outerOf(metadata->encryptedMetadata());
        // His entry is gone from "users", so he finds nothing to unwrap. Alice still reads the
        // document and sees all three checksums.
        QVERIFY(Ref::readDocument2(written, _bob).error.contains(QStringLiteral("no metadata key")));
        const auto read = Ref::readDocument2(written, _alice);
        QCOMPARE(read.inner.value(QStringLiteral("keyChecksums")).toArray().size(), 3);

        // Refusals change nothing.
        QVERIFY(!metadata->addUser(QString(), QSslCertificate(_bob.certificatePem),
            FolderMetadata::CertificateType::SoftwareBrevoraCertificate));
        // Bob was removed above, so it is the null certificate that gets this refused, not a user
        // who is there already.
        QVERIFY(!metadata->addUser(QStringLiteral("bob"), QSslCertificate(),
            FolderMetadata::CertificateType::SoftwareBrevoraCertificate));
        QVERIFY(!metadata->removeUser(QString()));
        // Still three: a refused call has not made a new key on the way.
        QCOMPARE(metadata->keyChecksums().size(), 3);

        // The reference's default document has no users and serves as a nested folder, read with
        // its own key and checksum.
        Ref::Document2 nestedDocument;
        const auto nestedOuter = Ref::writeDocument2(nestedDocument);
        const auto nested = readMetadata(alice, Ref::ocsReply(nestedOuter),
            Ref::signDocument2(nestedOuter, _alice), FolderMetadata::FolderType::Nested,
            RootEncryptedFolderInfo(QStringLiteral("/top"), nestedDocument.metadataKey,
                nestedDocument.metadataKey, {Ref::sha256Hex(nestedDocument.metadataKey)}));
        QVERIFY(nested->isValid());
        // Users belong to the top-level folder. A nested folder refuses both adding and removing,
        // even with valid arguments.
        QVERIFY(!nested->addUser(QStringLiteral("bob"), QSslCertificate(_bob.certificatePem),
            FolderMetadata::CertificateType::SoftwareBrevoraCertificate));
        QVERIFY(!nested->removeUser(QStringLiteral("bob")));
    }

    void verifyMetadataKey()
    {
        const auto account = TestSupport::makeEncryptionAccount(QStringLiteral("alice"));
        Ref::Document2 document;
        document.users = {_alice};
        const auto metadata = readSigned(account, Ref::writeDocument2(document), _alice);
        QVERIFY(metadata->isValid());
        // Fifteen bytes are one too few for a key and are refused for their length.
        QVERIFY(!metadata->verifyMetadataKey(QByteArray(15, 'm')));
        // The first 16 bytes count: "m" sixteen times plus "tail" makes 20 bytes and is accepted,
        // because the checksum is that of the 16 "m" bytes the reference uses as its key.
        QVERIFY(metadata->verifyMetadataKey(QByteArray(16, 'm') + "tail"));
        // The length is right, but the checksum of this key is not in the list.
        QVERIFY(!metadata->verifyMetadataKey(QByteArray(16, 'x')));
    }

    // Each row breaks one thing in an otherwise proper document and names the log text that goes
    // with it. Without that text a row could pass because the reader stumbled over something else.
    void readerRefusals_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QByteArray>("signature");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("logged");

        const auto root = int(FolderMetadata::FolderType::Root);
        Ref::Document2 shared;
        shared.users = {_alice, _bob};
        const auto outer = Ref::writeDocument2(shared);
        const auto forger = Ref::identity(QStringLiteral("forger"));

        // No users are set, which is right for a nested folder and wrong for a top-level one. The
        // row after this one has it the other way round.
        Ref::Document2 noUsers;
        const auto noUsersOuter = Ref::writeDocument2(noUsers);
        QTest::newRow("top-level without users")
            << Ref::ocsReply(noUsersOuter) << Ref::signDocument2(noUsersOuter, _alice) << root
            << QStringLiteral("Users array is invalid");
        QTest::newRow("nested with users")
            << Ref::ocsReply(outer) << Ref::signDocument2(outer, _alice)
            << int(FolderMetadata::FolderType::Nested) << QStringLiteral("Users array is invalid");
        QTest::newRow("no signature")
            << Ref::ocsReply(outer) << QByteArray() << root << QStringLiteral("Signature is empty");
        // The signature itself is sound, but its signer is not among the users listed in the
        // document.
        QTest::newRow("signed by a stranger") << Ref::ocsReply(outer) << Ref::signDocument2(outer, forger)
                                              << root << QStringLiteral("Failed to verify signature");
        // 2.1 is a version the reader knows, so the document passes the version check and is
        // refused for its signature, which was made over the "2.0" text.
        auto changed = outer;
        changed.insert(QStringLiteral("version"), QStringLiteral("2.1"));
        QTest::newRow("signature of another document")
            << Ref::ocsReply(changed) << Ref::signDocument2(outer, _alice) << root
            << QStringLiteral("Failed to verify signature");
        QTest::newRow("signature not base64 DER")
            << Ref::ocsReply(outer) << QByteArray("bm90IGEgc2lnbmF0dXJl") << root
            << QStringLiteral("Failed to verify signature");

        // The list names the checksum of another key. The document is signed properly and its key
        // can be unwrapped, so the comparison of the two is what fails.
        Ref::Document2 unknownChecksum = shared;
        unknownChecksum.keyChecksums = {QString::fromLatin1(Ref::sha256Hex("another key"))};
        const auto unknownOuter = Ref::writeDocument2(unknownChecksum);
        QTest::newRow("unknown key checksum")
            << Ref::ocsReply(unknownOuter) << Ref::signDocument2(unknownOuter, _alice) << root
            << QStringLiteral("Could not verify metadataKey");

        auto broken = outer;
        auto metadataObject = broken.value(QStringLiteral("metadata")).toObject();
        // The text has two base64 parts with "|" between them. The part before the bar is the
        // encrypted data, and the rest is kept and put back as it was.
        auto cipherText = metadataObject.value(QStringLiteral("ciphertext")).toString().toLatin1();
        auto sealed = QByteArray::fromBase64(cipherText.left(cipherText.indexOf('|')));
        // Flips one bit of the fourth byte. The length and the base64 form stay right, so nothing
        // but the decryption can notice it.
        sealed[3] = char(sealed.at(3) ^ 0x40);
        metadataObject.insert(QStringLiteral("ciphertext"),
            QString::fromLatin1(sealed.toBase64() + cipherText.mid(cipherText.indexOf('|'))));
        broken.insert(QStringLiteral("metadata"), metadataObject);
        // Signed again after the change. With the old signature the row would end at the signature
        // check and never reach the decryption.
        QTest::newRow("ciphertext does not decrypt")
            << Ref::ocsReply(broken) << Ref::signDocument2(broken, _alice) << root
            << QStringLiteral("Could not decrypt cipher text");

        // Bob alone is a user, and he signed. The signature holds, but alice, who reads in the
        // test, has no wrapped key there.
        Ref::Document2 notMine;
        notMine.users = {_bob};
        const auto notMineOuter = Ref::writeDocument2(notMine);
        QTest::newRow("not a user of the folder")
            << Ref::ocsReply(notMineOuter) << Ref::signDocument2(notMineOuter, _bob) << root
            << QStringLiteral("Could not setup metadata key");
    }

    void readerRefusals()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QByteArray, signature);
        QFETCH(int, type);
        QFETCH(QString, logged);
        // Set up before the metadata is read, since the reason is logged during the set-up.
        TestSupport::LogCapture log(
            QStringLiteral("brevora.sync.clientsideencryption.metadata.warning=true"));
        const auto account = TestSupport::makeEncryptionAccount(QStringLiteral("alice"));
        // The nested type gets the key of 16 "m" bytes and its checksum, which match the
        // reference's default document. The "users" array is then the one thing wrong in the
        // nested row.
        const auto metadata = readMetadata(account, reply, signature, FolderMetadata::FolderType(type),
            type == int(FolderMetadata::FolderType::Root)
                ? RootEncryptedFolderInfo::makeDefault()
                : RootEncryptedFolderInfo(QStringLiteral("/top"), QByteArray(16, 'm'), QByteArray(16, 'm'),
                    {Ref::sha256Hex(QByteArray(16, 'm'))}));
        QVERIFY(!metadata->isValid());
        QVERIFY(metadata->files().isEmpty());
        QVERIFY2(log.contains(logged), qPrintable(log.messages().join(QLatin1Char('\n'))));
        // Nothing comes out of an object that could not be read.
        QVERIFY(metadata->encryptedMetadata().isEmpty());
    }

    // A failure to encrypt or to sign yields no document at all, never an empty or unsigned one.
    void writerFailsWithoutDocument()
    {
        const auto alice = TestSupport::makeEncryptionAccount(QStringLiteral("alice"));
        const auto metadata = newTopLevelFolder(alice);
        QVERIFY(metadata->isValid());
        metadata->addEncryptedFile(entry(QStringLiteral("e1"), QStringLiteral("a.txt"), "text/plain"));

        // The random source is shared by the whole process. It is given back right after the one
        // call and before any check, because a failing QVERIFY returns at once and would leave
        // later tests without random numbers.
        EncryptionHelper::setRandomSource([](unsigned char *, int) { return false; });
        const auto withoutRandom = metadata->encryptedMetadata();
        EncryptionHelper::setRandomSource({});
        QVERIFY(withoutRandom.isEmpty());
        // The signature must be empty as well, so that no caller pairs an old signature with a
        // document that was not made.
        QVERIFY(metadata->metadataSignature().isEmpty());

        // A key that does not belong to the certificate cannot sign.
        alice->e2e()->setPrivateKey(
            TestSupport::EncryptionReference::dataFile(QStringLiteral("other-key.pem")));
        // Random numbers work again here, so it is the signing that fails. The encrypted part,
        // already made by then, is not handed out without a signature.
        QVERIFY(metadata->encryptedMetadata().isEmpty());
        QVERIFY(metadata->metadataSignature().isEmpty());
        // After a failed write the version is undefined instead of the format that was attempted.
        QCOMPARE(int(metadata->encryptedMetadataVersion()), int(FolderMetadata::VersionUndefined));
    }

    void fileEntries()
    {
        const auto account = TestSupport::makeEncryptionAccount(QStringLiteral("alice"));
        const auto metadata = newTopLevelFolder(account);
        // The vector may be stored under "nonce". It is read from there when
        // "initializationVector" is absent, and the longer name wins when both are present.
        const QJsonObject withNonce{{QStringLiteral("filename"), QStringLiteral("a")},
            {QStringLiteral("nonce"), QString::fromLatin1(QByteArray("nonce").toBase64())}};
        QCOMPARE(metadata->parseEncryptedFileFromJson(QStringLiteral("e"), withNonce).initializationVector,
            QByteArray("nonce"));
        auto withBoth = withNonce;
        withBoth.insert(
            QStringLiteral("initializationVector"), QString::fromLatin1(QByteArray("iv").toBase64()));
        QCOMPARE(metadata->parseEncryptedFileFromJson(QStringLiteral("e"), withBoth).initializationVector,
            QByteArray("iv"));

        // Plain names are one component that stays in its folder.
        for (const auto &name : {QString(), QStringLiteral(".."), QStringLiteral("."), QStringLiteral("a/b"),
                 QStringLiteral("../../etc/passwd")}) {
            // A plain name becomes a local file name. Empty, "." and "..", and anything with a
            // slash are turned into an empty name instead of being shortened to a usable part.
            const QJsonObject file{{QStringLiteral("filename"), name}};
            QVERIFY2(
                metadata->parseEncryptedFileFromJson(QStringLiteral("e"), file).originalFilename.isEmpty(),
                qPrintable(name));
        }

        // addEncryptedFile replaces by plain name and moves the entry to the end.
        metadata->addEncryptedFile(entry(QStringLiteral("e1"), QStringLiteral("a"), "text/plain"));
        metadata->addEncryptedFile(entry(QStringLiteral("e2"), QStringLiteral("b"), "text/plain"));
        metadata->addEncryptedFile(entry(QStringLiteral("e3"), QStringLiteral("a"), "text/plain"));
        // The second "a" took the place of the first: e1 is gone, e2 moved up, and e3 stands last.
        QCOMPARE(plainNames(*metadata), QStringList({QStringLiteral("b"), QStringLiteral("a")}));
        QCOMPARE(metadata->files().constLast().encryptedFilename, QStringLiteral("e3"));
        // The entry passed in has no server name, and "b" is found all the same: the removal goes
        // by the plain name.
        metadata->removeEncryptedFile(entry(QString(), QStringLiteral("b"), {}));
        QCOMPARE(plainNames(*metadata), QStringList{QStringLiteral("a")});
    }

    // A server name becomes part of local temporary paths and of server paths: a document that
    // names an entry by anything but one plain component is refused whole, with its reason; a
    // dropped item so named is left in "filedrop" and never becomes an entry.
    void serverNamesOfADocument_data()
    {
        QTest::addColumn<QString>("place");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("accepted");
        const QStringList places{
            QStringLiteral("files"), QStringLiteral("folders"), QStringLiteral("filedrop")};
        // Six names for each of the three places make 18 rows, named by place and case, for
        // example "files traversal".
        for (const auto &place : places) {
            const auto row = [&place](const char *what) -> QTestData & {
                return QTest::newRow(qPrintable(place + QLatin1Char(' ') + QLatin1String(what)));
            };
            row("traversal") << place << QStringLiteral("../../home/Documents/x.txt") << false;
            row("two parts") << place << QStringLiteral("a/b") << false;
            row("empty") << place << QString() << false;
            // C functions stop at the NUL and would see the name "a", while Qt sees three
            // characters. Two parts of the program could then mean different files by it.
            row("NUL") << place << (QStringLiteral("a") + QChar(0) + QStringLiteral("b")) << false;
            row("dot dot") << place << QStringLiteral("..") << false;
            row("random name") << place << QStringLiteral("0123456789abcdef0123456789abcdef") << true;
        }
    }

    void serverNamesOfADocument()
    {
        QFETCH(QString, place);
        QFETCH(QString, name);
        QFETCH(bool, accepted);
        Ref::Document2 document;
        document.users = {_alice};
        // A proper entry beside the one under test. It shows that a single bad name in "files" or
        // "folders" spoils the whole document and is not just skipped.
        document.files = {{QStringLiteral("e1"), QStringLiteral("kept.txt")}};
        if (place == QLatin1String("files"))
            document.files.append({name, QStringLiteral("x.txt")});
        else if (place == QLatin1String("folders"))
            document.folders.insert(name, QStringLiteral("sub"));
        else
            document.fileDrop.insert(name,
                Ref::fileDropItem(
                    QJsonObject{{QStringLiteral("filename"), QStringLiteral("x.txt")},
                        {QStringLiteral("mimetype"), QStringLiteral("text/plain")},
                        {QStringLiteral("key"), QString::fromLatin1(QByteArray(16, 'F').toBase64())},
                        {QStringLiteral("nonce"), QString::fromLatin1(QByteArray(16, 'N').toBase64())},
                        {QStringLiteral("authenticationTag"),
                            QString::fromLatin1(QByteArray(16, 'G').toBase64())}},
                    QByteArray(16, 'D'), {_alice}));
        // Written and signed with the odd name already in it, so the signature holds and the name
        // itself has to be the reason for a refusal.
        const auto outer = Ref::writeDocument2(document);
        const auto account = TestSupport::makeEncryptionAccount(QStringLiteral("alice"));
        const auto metadata = readSigned(account, outer, _alice);

        if (place != QLatin1String("filedrop")) {
            QCOMPARE(metadata->isValid(), accepted);
            // The error text is empty exactly when the document is accepted.
            QCOMPARE(metadata->errorString().isEmpty(), accepted);
            if (!accepted)
                QVERIFY(metadata->encryptedMetadata().isEmpty());
            return;
        }
        // For "filedrop" the document stays valid in every row. A badly named item alone does not
        // count as a present file drop, and there is nothing to move.
        QVERIFY(metadata->isValid());
        QCOMPARE(metadata->isFileDropPresent(), accepted);
        QCOMPARE(metadata->moveFromFileDropToFiles(), accepted);
        QCOMPARE(plainNames(*metadata).contains(QStringLiteral("x.txt")), accepted);
        if (!accepted) {
            // Left for a client that can use it; it goes back to the server untouched.
            const auto written = outerOf(metadata->encryptedMetadata());
            QVERIFY(written.value(QStringLiteral("filedrop")).toObject().contains(name));
        }
    }

    // A counter is accepted as a number or as a text. Whatever is not a whole number of at least 0
    // is read as 0.
    void innerObjectCounter_data()
    {
        QTest::addColumn<QJsonValue>("counter");
        QTest::addColumn<quint64>("read");
        QTest::newRow("number") << QJsonValue(12) << quint64(12);
        QTest::newRow("text") << QJsonValue(QStringLiteral("13")) << quint64(13);
        // 2^60 lies far above 2^53, the point up to which a double can hold every whole number.
        // The qint64 makes QJsonValue store an integer.
        QTest::newRow("large") << QJsonValue(qint64(1) << 60) << quint64(quint64(1) << 60);
        // Converted without a check, -4 would become 18446744073709551612 as quint64, and no
        // honest counter could ever be higher.
        QTest::newRow("negative") << QJsonValue(-4) << quint64(0);
        QTest::newRow("fraction") << QJsonValue(1.5) << quint64(0);
        QTest::newRow("object") << QJsonValue(QJsonObject()) << quint64(0);
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << quint64(0);
    }

    void innerObjectCounter()
    {
        QFETCH(QJsonValue, counter);
        QFETCH(quint64, read);
        const auto account = TestSupport::makeEncryptionAccount(QStringLiteral("alice"));
        const auto metadata = newTopLevelFolder(account);
        QJsonObject inner{{QStringLiteral("files"),
                              QJsonObject{{QStringLiteral("e1"),
                                  QJsonObject{{QStringLiteral("filename"), QStringLiteral("a.txt")},
                                      {QStringLiteral("key"), QStringLiteral("a2V5")},
                                      {QStringLiteral("nonce"), QStringLiteral("bm9uY2U=")},
                                      {QStringLiteral("mimetype"), QStringLiteral("text/plain")}}}}},
            {QStringLiteral("folders"), QJsonObject{{QStringLiteral("f1"), QStringLiteral("Sub")}}},
            {QStringLiteral("keyChecksums"), QJsonArray{QString(64, QLatin1Char('a'))}}};
        // The "absent" row leaves the member out altogether, unlike the rows where it is there
        // with an unusable value.
        if (!counter.isUndefined())
            inner.insert(QStringLiteral("counter"), counter);
        // Runs for each row under the same name, so the file that remains is that of the last row,
        // which has no counter.
        saveCorpus("inner.json", 2, inner);
        // Feeds the decrypted inner JSON straight to the parser, so no document has to be
        // encrypted and signed for each row.
        metadata->parseInnerObjectForTesting(innerJson(inner));
        QCOMPARE(metadata->counter(), read);
    }

    // 1.x documents of the reference, read by the client.
    void legacyDocuments_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QByteArray>("key");

        const QByteArray key(16, 'l');
        const QByteArray unreadable = QByteArray("garbage").toBase64();
        // Listed as b2, a1 on purpose. The client returns the entries in the order of their server
        // names, so "one.txt" must come first in the result.
        const QList<Ref::File> files{{QStringLiteral("b2"), QStringLiteral("two.txt")},
            {QStringLiteral("a1"), QStringLiteral("one.txt")}};

        // 1.0 keeps its keys in a "metadataKeys" object, and the last member is the one in use. As
        // text the names sort "10", "2", "9", so member 9 is taken. Sorted as numbers, the last
        // would be 10, whose key has different bytes, and the row would fail.
        Ref::Document1 keys10;
        keys10.version = 1.0;
        keys10.owner = _alice;
        keys10.withMetadataKey = false;
        keys10.metadataKeys = {{QStringLiteral("2"), QByteArray(16, '2')},
            {QStringLiteral("10"), QByteArray(16, '0')}, {QStringLiteral("9"), key}};
        keys10.files = files;
        QTest::newRow("1.0 takes member 9 of 2, 10, 9")
            << Ref::ocsReply(Ref::writeDocument1(keys10)) << true << key;

        // Starts from the 1.0 document, so the old "metadataKeys" are still in it beside the
        // unreadable "metadataKey". Under 1.1 the reader may use them instead.
        auto fallback = Ref::writeDocument1(keys10);
        auto metadataObject = fallback.value(QStringLiteral("metadata")).toObject();
        metadataObject.insert(QStringLiteral("version"), 1.1);
        metadataObject.insert(QStringLiteral("metadataKey"), QString::fromLatin1(unreadable));
        // QJsonObject hands out copies, so the changed inner object has to be put back before it
        // takes effect. The same goes for the edits further down.
        fallback.insert(QStringLiteral("metadata"), metadataObject);
        QTest::newRow("1.1 unreadable key falls back") << Ref::ocsReply(fallback) << true << key;
        // The same document with the version raised to 1.2. That version insists on "metadataKey",
        // so the old keys that would fit are not tried.
        metadataObject.insert(QStringLiteral("version"), 1.2);
        fallback.insert(QStringLiteral("metadata"), metadataObject);
        QTest::newRow("1.2 does not fall back") << Ref::ocsReply(fallback) << false << QByteArray();

        // The 1.2 checksum is worked out with the mnemonic, so the reference needs it here.
        // Without one, as in the last row, the document has no checksum.
        Ref::Document1 checked;
        checked.owner = _alice;
        checked.files = files;
        checked.mnemonic = TestSupport::testMnemonic();
        QTest::newRow("1.2 checksum holds") << Ref::ocsReply(Ref::writeDocument1(checked)) << true << key;

        auto wrong = Ref::writeDocument1(checked);
        auto wrongMetadata = wrong.value(QStringLiteral("metadata")).toObject();
        wrongMetadata.insert(QStringLiteral("checksum"), QString(64, QLatin1Char('0')));
        wrong.insert(QStringLiteral("metadata"), wrongMetadata);
        // Key and files can be read, and the checksum alone is wrong. The key column is not looked
        // at in the rows that are not valid.
        QTest::newRow("1.2 checksum wrong") << Ref::ocsReply(wrong) << false << key;
        // The same wrong checksum is let through under 1.1, which does not enforce it.
        wrongMetadata.insert(QStringLiteral("version"), 1.1);
        wrong.insert(QStringLiteral("metadata"), wrongMetadata);
        QTest::newRow("1.1 checksum not enforced") << Ref::ocsReply(wrong) << true << key;

        auto unchecked = checked;
        unchecked.mnemonic.clear();
        QTest::newRow("1.2 checksum missing")
            << Ref::ocsReply(Ref::writeDocument1(unchecked)) << false << key;
    }

    void legacyDocuments()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, valid);
        QFETCH(QByteArray, key);
        const auto account =
            TestSupport::makeEncryptionAccount(QStringLiteral("alice"), QStringLiteral("1.2"));
        // 1.x has no signature and no users. Each folder carries its own key, so a nested one is
        // read here without any key from a top-level folder.
        const auto metadata = readMetadata(
            account, reply, {}, FolderMetadata::FolderType::Nested, RootEncryptedFolderInfo(QString()));
        QCOMPARE(metadata->isValid(), valid);
        // A refused document has no key or names to compare.
        if (!valid)
            return;
        QCOMPARE(metadata->binaryMetadataKeyForDecryption(), key);
        // Format 1.x has one key for reading and writing, where 2.x may hold two after a change of
        // users.
        QCOMPARE(metadata->binaryMetadataKeyForEncryption(), key);
        // Member-name order.
        QCOMPARE(plainNames(*metadata), QStringList({QStringLiteral("one.txt"), QStringLiteral("two.txt")}));
        QVERIFY(!metadata->isVersion2AndUp());
    }

    // The client writes a 1.2 document, the reference takes it apart piece by piece, and the
    // client reads it back. The last part then checks what the checksum covers.
    void legacyWriterReadsBack()
    {
        const auto account =
            TestSupport::makeEncryptionAccount(QStringLiteral("alice"), QStringLiteral("1.2"));
        const auto metadata = readMetadata(account, {}, {}, FolderMetadata::FolderType::Root);
        QVERIFY(metadata->isValid());
        // The list of key checksums belongs to 2.x and stays empty for a folder set up under 1.2.
        QVERIFY(metadata->keyChecksums().isEmpty());
        QCOMPARE(metadata->binaryMetadataKeyForEncryption(), metadata->binaryMetadataKeyForDecryption());
        // A capital and a small letter at the start of the server names: their order differs
        // between a comparison by character code and one that ignores case.
        metadata->addEncryptedFile(entry(QStringLiteral("Bz"), QStringLiteral("second.txt"), "text/plain"));
        metadata->addEncryptedFile(
            entry(QStringLiteral("az"), QStringLiteral("Folder"), "httpd/unix-directory"));

        const auto written = outerOf(metadata->encryptedMetadata());
        saveCorpus("legacy.json", 3, written);
        QCOMPARE(int(metadata->encryptedMetadataVersion()), int(FolderMetadata::Version1_2));
        const auto metadataObject = written.value(QStringLiteral("metadata")).toObject();
        // 1.2 writes its version as a number inside "metadata", while 2.0 writes a text at the top
        // level.
        QCOMPARE(metadataObject.value(QStringLiteral("version")).toDouble(), 1.2);
        const auto keyText = metadataObject.value(QStringLiteral("metadataKey")).toString().toLatin1();
        // The wrapped key is base64 text around the RSA-OAEP result. What comes out of the
        // decryption is again encoded, in base64 twice over, so the next check decodes two times
        // to reach the raw key. Other clients depend on this nesting.
        const auto inside = Ref::rsaOaepDecrypt(_alice.keyPem, QByteArray::fromBase64(keyText));
        QVERIFY(inside);
        QCOMPARE(QByteArray::fromBase64(QByteArray::fromBase64(*inside)),
            metadata->binaryMetadataKeyForEncryption());

        // Upper-case B sorts before lower-case a.
        auto mnemonic = TestSupport::testMnemonic();
        // The checksum takes the words of the mnemonic without the spaces between them.
        mnemonic.remove(QLatin1Char(' '));
        // SHA-256, in hex, over three parts in a row: the mnemonic, the sorted server names "Bz"
        // and "az" joined as "Bzaz", and the wrapped key as it stands in the document.
        QCOMPARE(metadataObject.value(QStringLiteral("checksum")).toString().toLatin1(),
            Ref::sha256Hex(mnemonic.toUtf8() + "Bzaz" + keyText));

        // Each 1.x entry keeps its details in an "encrypted" string of its own, opened with the
        // folder's metadata key.
        const auto payload = Ref::decryptString1(metadata->binaryMetadataKeyForEncryption(),
            written.value(QStringLiteral("files"))
                .toObject()
                .value(QStringLiteral("Bz"))
                .toObject()
                .value(QStringLiteral("encrypted"))
                .toString()
                .toLatin1());
        QVERIFY(payload);
        QCOMPARE(QJsonDocument::fromJson(*payload).object().value(QStringLiteral("filename")).toString(),
            QStringLiteral("second.txt"));

        // No signature is passed, since 1.2 protects the list of files by the checksum instead.
        const auto readBack =
            readMetadata(account, Ref::ocsReply(written), {}, FolderMetadata::FolderType::Root);
        QVERIFY(readBack->isValid());
        QCOMPARE(readBack->binaryMetadataKeyForDecryption(), metadata->binaryMetadataKeyForEncryption());
        // Member-name order: "Bz" before "az".
        QCOMPARE(
            plainNames(*readBack), QStringList({QStringLiteral("second.txt"), QStringLiteral("Folder")}));

        // A file list change changes the checksum; a plain rename does not.
        auto renamed = readBack->files().constLast();
        QCOMPARE(renamed.originalFilename, QStringLiteral("Folder"));
        const auto before = readBack->computeMetadataKeyChecksum(keyText);
        // Removed under the old name before the copy is changed, because the removal finds an
        // entry by its plain name.
        readBack->removeEncryptedFile(renamed);
        renamed.originalFilename = QStringLiteral("Renamed");
        readBack->addEncryptedFile(renamed);
        // The server name "az" is the same as before, and just server names enter the checksum, so
        // it has not moved.
        QCOMPARE(readBack->computeMetadataKeyChecksum(keyText), before);
        readBack->removeEncryptedFile(renamed);
        // With "az" gone the names part shrinks from "Bzaz" to "Bz", and the checksum follows.
        QVERIFY(readBack->computeMetadataKeyChecksum(keyText) != before);
    }

    void legacyCarriesFileDrop()
    {
        // The content is of no use to a client and is not meant to be: a 1.x folder does not look
        // into its dropped items.
        const QJsonObject fileDrop{
            {QStringLiteral("drop1"), QJsonObject{{QStringLiteral("ciphertext"), QStringLiteral("x")}}}};
        Ref::Document1 document;
        document.owner = _alice;
        document.mnemonic = TestSupport::testMnemonic();
        document.fileDrop = fileDrop;
        const auto account =
            TestSupport::makeEncryptionAccount(QStringLiteral("alice"), QStringLiteral("1.2"));
        const auto metadata = readMetadata(
            account, Ref::ocsReply(Ref::writeDocument1(document)), {}, FolderMetadata::FolderType::Root);
        QVERIFY(metadata->isValid());
        // Not reported as present, because there is nothing here that the client could move in.
        QVERIFY(!metadata->isFileDropPresent());
        const auto written = outerOf(metadata->encryptedMetadata());
        // Comes back member for member. If the rewrite dropped it, the files waiting there would
        // be lost to every client.
        QCOMPARE(written.value(QStringLiteral("filedrop")).toObject(), fileDrop);
        // With no entries the member is left out instead of being written as an empty object.
        QVERIFY(!written.contains(QStringLiteral("files")));
    }

    // A 1.2 top-level folder written for a 2.0 server: format 2.0 under a new key.
    void migrationWritesVersion2()
    {
        Ref::Document1 document;
        document.owner = _alice;
        document.mnemonic = TestSupport::testMnemonic();
        document.files = {{QStringLiteral("m1"), QStringLiteral("kept.txt")}};
        const auto account =
            TestSupport::makeEncryptionAccount(QStringLiteral("alice"), QStringLiteral("1.2"));
        const auto metadata = readMetadata(
            account, Ref::ocsReply(Ref::writeDocument1(document)), {}, FolderMetadata::FolderType::Root);
        QVERIFY(metadata->isValid());

        // Raised after the document was read, as when the server is updated while the folder is
        // open. The metadata object still holds what it read as 1.2.
        TestSupport::setEncryptionApiVersion(account, QStringLiteral("2.0"));
        QVERIFY(metadata->encryptedMetadataNeedUpdate());
        // A 1.2 document names no users, and a top-level 2.0 one has to. Adding the folder's own
        // user supplies the first entry, and with it comes the new key checked below.
        QVERIFY(metadata->addUser(QStringLiteral("alice"), account->e2e()->getCertificate(),
            FolderMetadata::CertificateType::SoftwareBrevoraCertificate));
        const auto written = outerOf(metadata->encryptedMetadata());
        QCOMPARE(written.value(QStringLiteral("version")).toString(), QStringLiteral("2.0"));
        const auto read = Ref::readDocument2(written, _alice);
        QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
        QVERIFY(read.metadataKey != document.metadataKey);
        // The entry keeps its server name m1, so the file on the server does not have to be
        // uploaded under another one.
        QCOMPARE(read.inner.value(QStringLiteral("files"))
                     .toObject()
                     .value(QStringLiteral("m1"))
                     .toObject()
                     .value(QStringLiteral("filename")),
            QStringLiteral("kept.txt"));
    }

    // Dropped items: one for this user moved in, a name clash kept as two entries, one for
    // another user and a malformed one left in "filedrop" for later.
    void fileDrop()
    {
        const QByteArray dropKey(16, 'D');
        // The inner description of a dropped file. "F", "N" and "G" differ from the reference's
        // own "k", "i" and "t", so the checks can tell which entry a key came from.
        const auto description = [](const QString &name, const QString &mimetype) {
            return QJsonObject{{QStringLiteral("filename"), name}, {QStringLiteral("mimetype"), mimetype},
                {QStringLiteral("key"), QString::fromLatin1(QByteArray(16, 'F').toBase64())},
                {QStringLiteral("nonce"), QString::fromLatin1(QByteArray(16, 'N').toBase64())},
                {QStringLiteral("authenticationTag"), QString::fromLatin1(QByteArray(16, 'G').toBase64())}};
        };
        QJsonObject fileDrop;
        // d1 is meant for alice and in order, but its plain name is already taken by e1. d2 below
        // is for bob alone, so alice has no key for it.
        fileDrop.insert(QStringLiteral("d1"),
            Ref::fileDropItem(
                description(QStringLiteral("report.txt"), QStringLiteral("text/plain")), dropKey, {_alice}));
        fileDrop.insert(QStringLiteral("d2"),
            Ref::fileDropItem(
                description(QStringLiteral("for bob.txt"), QStringLiteral("text/plain")), dropKey, {_bob}));
        auto malformed = Ref::fileDropItem(
            description(QStringLiteral("bad.txt"), QStringLiteral("text/plain")), dropKey, {_alice});
        // An item with an empty nonce cannot be decrypted, although alice is among its users.
        malformed.insert(QStringLiteral("nonce"), QString());
        fileDrop.insert(QStringLiteral("d3"), malformed);
        // For two users, with alice second: the reader has to look through the whole list. It is a
        // folder, so it ends up in "folders" when written.
        fileDrop.insert(QStringLiteral("d4"),
            Ref::fileDropItem(description(QStringLiteral("Dropped dir"), QStringLiteral("inode/directory")),
                dropKey, {_bob, _alice}));
        // Encrypted with the key of "W" bytes, but its users are then replaced by ones that wrap
        // dropKey. Alice does get a key out, and it does not open the content.
        auto undecryptable =
            Ref::fileDropItem(description(QStringLiteral("lost.txt"), QStringLiteral("text/plain")),
                QByteArray(16, 'W'), {_alice});
        undecryptable.insert(
            QStringLiteral("users"), Ref::fileDropItem({}, dropKey, {_alice}).value(QStringLiteral("users")));
        fileDrop.insert(QStringLiteral("d5"), undecryptable);
        // A text where an object belongs. It must be neither a cause to refuse the folder nor be
        // thrown away.
        fileDrop.insert(QStringLiteral("d6"), QStringLiteral("not an object"));

        Ref::Document2 document;
        document.users = {_alice, _bob};
        document.files = {{QStringLiteral("e1"), QStringLiteral("report.txt")}};
        document.fileDrop = fileDrop;
        const auto outer = Ref::writeDocument2(document);
        saveCorpus("filedrop.json", 4, fileDrop);
        saveCorpus("with-filedrop.json", 0, outer);

        const auto account = TestSupport::makeEncryptionAccount(QStringLiteral("alice"));
        // Odd items do not endanger the document: "filedrop" is outside the signature input, as
        // signatureInputPinned() shows, since the people who drop files need not be users who
        // sign.
        const auto metadata = readSigned(account, outer, _alice);
        QVERIFY(metadata->isValid());
        QVERIFY(metadata->isFileDropPresent());

        // Rewritten before the move, every dropped item goes back to the server.
        QCOMPARE(
            outerOf(metadata->encryptedMetadata()).value(QStringLiteral("filedrop")).toObject(), fileDrop);

        QVERIFY(metadata->moveFromFileDropToFiles());
        // Four items are still there, but none that alice can move. If they counted as present,
        // the folder would be rewritten again and again without progress.
        QVERIFY(!metadata->isFileDropPresent());
        // The entry that was listed keeps its name, and the dropped one gets the number. The moved
        // entries follow in the order of their server names, d1 and then d4.
        QCOMPARE(plainNames(*metadata),
            QStringList({QStringLiteral("report.txt"), QStringLiteral("report (2).txt"),
                QStringLiteral("Dropped dir")}));
        const auto files = metadata->files();
        QCOMPARE(files.at(0).encryptedFilename, QStringLiteral("e1"));
        QCOMPARE(files.at(0).encryptionKey, QByteArray(16, 'k'));
        QCOMPARE(files.at(1).encryptedFilename, QStringLiteral("d1"));
        // The key from the drop's description, not dropKey, which merely opened that description.
        QCOMPARE(files.at(1).encryptionKey, QByteArray(16, 'F'));
        QCOMPARE(files.at(1).initializationVector, QByteArray(16, 'N'));
        QCOMPARE(files.at(2).mimetype, QByteArray("httpd/unix-directory"));

        const auto written = outerOf(metadata->encryptedMetadata());
        QCOMPARE(written.value(QStringLiteral("filedrop")).toObject().keys(),
            QStringList(
                {QStringLiteral("d2"), QStringLiteral("d3"), QStringLiteral("d5"), QStringLiteral("d6")}));
        // Read as bob: an item dropped for alice becomes an ordinary entry for every user of the
        // folder once it is moved and written again.
        const auto read = Ref::readDocument2(written, _bob);
        QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
        QCOMPARE(read.inner.value(QStringLiteral("files")).toObject().keys(),
            QStringList({QStringLiteral("d1"), QStringLiteral("e1")}));
        // d4 has left the files and stands among the folders, with just its plain name.
        QCOMPARE(
            read.inner.value(QStringLiteral("folders")).toObject().value(QStringLiteral("d4")).toString(),
            QStringLiteral("Dropped dir"));

        // A second move finds nothing more to do and says so, which lets a caller skip the upload.
        QVERIFY(!metadata->moveFromFileDropToFiles());
    }

    // A dropped item never takes the place of an entry the folder lists: one under a listed
    // server name (in any case, or one an earlier item of the same move took) stays in
    // "filedrop", named among the refused ones, and the listed entry keeps its key; the others
    // move in beside what was there.
    void fileDropUnderListedServerName_data()
    {
        QTest::addColumn<QStringList>("dropNames");
        QTest::addColumn<QStringList>("refused");
        QTest::addColumn<QStringList>("namesAfter");
        // What the folder lists in each row. These two names have to come first in every result,
        // whatever is dropped.
        const QStringList listed{QStringLiteral("report.txt"), QStringLiteral("Photos")};
        QTest::newRow("a new server name") << QStringList{QStringLiteral("d1")} << QStringList()
                                           << listed + QStringList{QStringLiteral("dropped.txt")};
        QTest::newRow("a listed file's")
            << QStringList{QStringLiteral("e1")} << QStringList{QStringLiteral("e1")} << listed;
        QTest::newRow("a listed folder's")
            << QStringList{QStringLiteral("f1")} << QStringList{QStringLiteral("f1")} << listed;
        // "E1" and "e1" are different members in JSON but could be the same file where case is
        // ignored, so the comparison ignores it too.
        QTest::newRow("a listed file's in capitals")
            << QStringList{QStringLiteral("E1")} << QStringList{QStringLiteral("E1")} << listed;
        // The members of the JSON object are sorted, and "D" (0x44) comes before "d" (0x64). D1 is
        // therefore moved in first, and d1 is the one refused, whatever order the row lists them
        // in.
        QTest::newRow("two drops differing only in case")
            << QStringList{QStringLiteral("d1"), QStringLiteral("D1")} << QStringList{QStringLiteral("d1")}
            << listed + QStringList{QStringLiteral("dropped.txt")};
        // Different server names with the same plain name are no reason to refuse. The second one
        // becomes "dropped (2).txt".
        QTest::newRow("two drops of one plain name")
            << QStringList{QStringLiteral("d1"), QStringLiteral("d2")} << QStringList()
            << listed + QStringList{QStringLiteral("dropped.txt"), QStringLiteral("dropped (2).txt")};
    }

    void fileDropUnderListedServerName()
    {
        QFETCH(QStringList, dropNames);
        QFETCH(QStringList, refused);
        QFETCH(QStringList, namesAfter);
        // The server name is left empty, as it is the member name under "filedrop" that counts.
        // The key of "F" bytes would replace the "k" bytes of e1 if a drop took over a listed
        // entry.
        const Ref::File dropped{
            {}, QStringLiteral("dropped.txt"), "text/plain", QByteArray(16, 'F'), QByteArray(16, 'N')};
        Ref::Document2 document;
        document.users = {_alice};
        document.files = {{QStringLiteral("e1"), QStringLiteral("report.txt")}};
        document.folders = {{QStringLiteral("f1"), QStringLiteral("Photos")}};
        for (const auto &name : std::as_const(dropNames))
            document.fileDrop.insert(
                name, Ref::fileDropItem(Ref::fileObject2(dropped), QByteArray(16, 'D'), {_alice}));
        const auto account = TestSupport::makeEncryptionAccount(QStringLiteral("alice"));
        const auto metadata = readSigned(account, Ref::writeDocument2(document), _alice);
        QVERIFY(metadata->isValid());

        // Nothing left to move: the folder is not held up for a rewrite.
        QCOMPARE(metadata->isFileDropPresent(), refused.size() < dropNames.size());
        // True when at least one item moved: with d1 and D1 one of two is refused, 1 < 2, while
        // for e1 alone 1 < 1 is false. The presence check before the move has to give the same
        // answer.
        QCOMPARE(metadata->moveFromFileDropToFiles(), refused.size() < dropNames.size());
        // Asked after the move, which is what decides about the refusals.
        QCOMPARE(metadata->refusedFileDropNames(), refused);
        QCOMPARE(plainNames(*metadata), namesAfter);
        const auto files = metadata->files();
        QCOMPARE(files.at(0).encryptedFilename, QStringLiteral("e1"));
        // The heart of the test: e1 still has its own key. With the key of the dropped item the
        // file on the server could no longer be decrypted.
        QCOMPARE(files.at(0).encryptionKey, QByteArray(16, 'k'));
        QCOMPARE(files.at(1).encryptedFilename, QStringLiteral("f1"));
        QVERIFY(files.at(1).isDirectory());
        const auto written = outerOf(metadata->encryptedMetadata());
        // What was refused goes back to the server, and what was moved does not, so no item is
        // lost or left in both places.
        QCOMPARE(written.value(QStringLiteral("filedrop")).toObject().keys(), refused);
    }

    void freeNumberedNames_data()
    {
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("wanted");
        QTest::addColumn<QString>("given");
        QTest::newRow("free") << QStringList{QStringLiteral("a.txt")} << QStringLiteral("b.txt")
                              << QStringLiteral("b.txt");
        // The number goes before the suffix and starts at 2, since the entry already there counts
        // as the first.
        QTest::newRow("suffix") << QStringList{QStringLiteral("report.txt")} << QStringLiteral("report.txt")
                                << QStringLiteral("report (2).txt");
        // "r (2).txt" is taken as well, so the count goes on until a free name is found.
        QTest::newRow("next number") << QStringList{QStringLiteral("r.txt"), QStringLiteral("r (2).txt")}
                                     << QStringLiteral("r.txt") << QStringLiteral("r (3).txt");
        QTest::newRow("no suffix") << QStringList{QStringLiteral("notes")} << QStringLiteral("notes")
                                   << QStringLiteral("notes (2)");
        // The dot at the start marks a hidden file and not a suffix. Otherwise the result would be
        // " (2).env", which is no longer hidden.
        QTest::newRow("hidden") << QStringList{QStringLiteral(".env")} << QStringLiteral(".env")
                                << QStringLiteral(".env (2)");
        // The suffix is what follows the last dot, so the number stands between "tar" and "gz".
        QTest::newRow("two dots") << QStringList{QStringLiteral("a.tar.gz")} << QStringLiteral("a.tar.gz")
                                  << QStringLiteral("a.tar (2).gz");
    }

    void freeNumberedNames()
    {
        QFETCH(QStringList, existing);
        QFETCH(QString, wanted);
        QFETCH(QString, given);
        const auto account = TestSupport::makeEncryptionAccount(QStringLiteral("alice"));
        const auto metadata = newTopLevelFolder(account);
        int number = 0;
        // The entries get the server names x1, x2 and so on. "new" belongs to none of them, so
        // each existing name counts as a clash for it.
        for (const auto &name : std::as_const(existing))
            metadata->addEncryptedFile(entry(QStringLiteral("x%1").arg(++number), name, "text/plain"));
        QCOMPARE(metadata->freeOriginalFilename(wanted, QStringLiteral("new")), given);
        // The entry of the same server item is no clash.
        QCOMPARE(metadata->freeOriginalFilename(existing.constFirst(), QStringLiteral("x1")),
            existing.constFirst());
    }

    void emptyFolderSetup()
    {
        const auto account = TestSupport::makeEncryptionAccount(QStringLiteral("alice"));
        const auto metadata = newTopLevelFolder(account);
        QVERIFY(metadata->isValid());
        QCOMPARE(metadata->folderUserIds(), QStringList{QStringLiteral("alice")});
        // Both keys are the same until a user is added or removed, when addAndRemoveUser() sees
        // them part.
        QCOMPARE(metadata->binaryMetadataKeyForDecryption(), metadata->binaryMetadataKeyForEncryption());
        QCOMPARE(metadata->binaryMetadataKeyForEncryption().size(), 16);
        // Set up from an empty reply, the status is Encrypted. The constructor without a reply,
        // used further down, gives NotEncrypted instead.
        QCOMPARE(int(metadata->existingMetadataEncryptionStatus()),
            int(EncryptionStatusEnums::ItemEncryptionStatus::Encrypted));

        // An empty folder is written without entries and reads back empty.
        const auto outer = outerOf(metadata->encryptedMetadata());
        const auto readBack = readMetadata(account, Ref::ocsReply(outer), metadata->metadataSignature());
        QVERIFY(readBack->isValid());
        QVERIFY(readBack->files().isEmpty());

        // The new-folder constructor announces its set-up too; deleted first, it says nothing.
        auto fresh =
            std::make_unique<FolderMetadata>(account, QStringLiteral("/r"), FolderMetadata::FolderType::Root);
        QSignalSpy complete(fresh.get(), &FolderMetadata::setupComplete);
        // The wait comes after the constructor has returned, so the signal must be sent through
        // the event loop. Sent from inside the constructor, it would reach no one.
        QVERIFY(complete.wait());
        QVERIFY(fresh->isValid());
        QCOMPARE(int(fresh->existingMetadataEncryptionStatus()),
            int(EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted));
        auto deleted =
            std::make_unique<FolderMetadata>(account, QStringLiteral("/r"), FolderMetadata::FolderType::Root);
        QSignalSpy silent(deleted.get(), &FolderMetadata::setupComplete);
        // Deleted while its announcement is still pending. That call must be tied to the object's
        // life, or it would run on freed memory.
        deleted.reset();
        // Lets the event loop run, so that a leftover announcement would get its turn before the
        // count is checked.
        QTest::qWait(20);
        QCOMPARE(silent.count(), 0);
    }

    // When both paths name the same folder the root is "/", and a leading slash on one side makes
    // no difference. Compared as plain text, "/A/B" and "A/B" would count as two folders. For a
    // folder further down, the root is the top-level path.
    void rootPath_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("topLevel");
        QTest::addColumn<QString>("root");
        QTest::newRow("same, leading slash on current")
            << QStringLiteral("/A/B") << QStringLiteral("A/B") << QStringLiteral("/");
        QTest::newRow("same, leading slash on top")
            << QStringLiteral("A/B") << QStringLiteral("/A/B") << QStringLiteral("/");
        QTest::newRow("nested") << QStringLiteral("A/B/C") << QStringLiteral("/A") << QStringLiteral("/A");
    }

    void rootPath()
    {
        QFETCH(QString, current);
        QFETCH(QString, topLevel);
        QFETCH(QString, root);
        QCOMPARE(RootEncryptedFolderInfo::createRootPath(current, topLevel), root);
    }
};

// QSignalSpy::wait() and qWait() need an event loop, which the QCoreApplication made here provides
// without a display.
QTEST_GUILESS_MAIN(TestFolderMetadata)
#include "testfoldermetadata.moc"
