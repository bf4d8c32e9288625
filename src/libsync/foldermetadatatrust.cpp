// The trust of encrypted folders' documents: the judgement, and the records of what was taken.
#include "foldermetadatatrust.h"

#include "clientsideencryption.h"
#include "foldermetadata.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSet>
#include <QSslCertificate>

#include <algorithm>

namespace HVC {

Q_LOGGING_CATEGORY(lcFolderTrust, "brevora.sync.clientsideencryption.trust", QtInfoMsg)

namespace {

    // What the journal keeps of one folder, by its folder key.
    struct Record
    {
        QSet<QString> members;
        QSet<QByteArray> keyChecksums;
        // Where the folder was last met; empty in records of earlier versions.
        QString path;
        // The highest format held, as FolderMetadata::MetadataVersion.
        int version = FolderMetadata::VersionUndefined;
        // The digest of a document that may come back from a rollback (see allowRestore).
        QByteArray restorable;
        // The restorable document was replaced under the folder's own lock, which alone can bring
        // it back: a lock above does not cover what was stored under it.
        bool restorableOwnLock = false;
        // The members before this device replaced the restorable document: its signer is judged
        // by them, as when it was taken.
        std::optional<QSet<QString>> restorableMembers;
        // The server gave the restorable document back: the rollback happened, and what this device
        // stored under that lock (the document at the highest counter) is withdrawn.
        bool rolledBack = false;
        // The lock the restorable document was replaced under has not ended in a rollback this
        // device sent: until one is sent, what was stored stands and the document does not come
        // back. Records of earlier versions lack it, and keep what they allowed.
        bool awaitingUnlock = false;
        // The format held before this device replaced the restorable document, for a rollback
        // to a document of format 1.x; VersionUndefined when not known.
        int restorableVersion = FolderMetadata::VersionUndefined;
        // Key checksums of this device's own documents that a rollback may still withdraw; known
        // once the lock they were stored under ends without one.
        QSet<QByteArray> pendingKeyChecksums;
        // The signed digest of the document at the highest counter, taken or stored; empty in
        // records of earlier versions.
        QByteArray atCounter;
        bool exists = false;
    };

    // What the journal keeps of one path: the folder met there.
    struct Binding
    {
        QByteArray folder;
        // The id of another folder the server gave there, refused.
        QByteArray offered;
        // The user took the folder there as a new one: no other folder's keys count against it.
        bool taken = false;
        // The members the folder had when it moved away: the only ones who may make another
        // folder there (a top-level place only).
        QSet<QString> trusted;
    };

    Record readRecord(SyncJournalDb *journal, const QByteArray &key)
    {
        Record record;
        const auto text = journal->e2EeFolderTrust(key);
        if (text.isEmpty())
            return record;
        record.exists = true;
        const auto object = QJsonDocument::fromJson(text).object();
        for (const auto &member : object.value(QStringLiteral("members")).toArray())
            record.members.insert(member.toString());
        for (const auto &checksum : object.value(QStringLiteral("keyChecksums")).toArray())
            record.keyChecksums.insert(checksum.toString().toUtf8());
        record.path = object.value(QStringLiteral("path")).toString();
        record.version = object.value(QStringLiteral("version")).toInt(FolderMetadata::VersionUndefined);
        record.restorable = object.value(QStringLiteral("restorable")).toString().toLatin1();
        record.restorableOwnLock = object.value(QStringLiteral("restorableOwnLock")).toBool();
        record.rolledBack = object.value(QStringLiteral("rolledBack")).toBool();
        record.awaitingUnlock = object.value(QStringLiteral("awaitingUnlock")).toBool();
        record.restorableVersion =
            object.value(QStringLiteral("restorableVersion")).toInt(FolderMetadata::VersionUndefined);
        if (object.contains(QStringLiteral("restorableMembers"))) {
            QSet<QString> members;
            for (const auto &member : object.value(QStringLiteral("restorableMembers")).toArray())
                members.insert(member.toString());
            record.restorableMembers = members;
        }
        for (const auto &checksum : object.value(QStringLiteral("pendingKeyChecksums")).toArray())
            record.pendingKeyChecksums.insert(checksum.toString().toUtf8());
        record.atCounter = object.value(QStringLiteral("atCounter")).toString().toLatin1();
        return record;
    }

    QJsonArray sortedArray(const QSet<QString> &set)
    {
        auto values = set.values();
        values.sort();
        return QJsonArray::fromStringList(values);
    }

    QJsonArray sortedArray(const QSet<QByteArray> &set)
    {
        auto values = set.values();
        std::sort(values.begin(), values.end());
        QJsonArray array;
        for (const auto &value : std::as_const(values))
            array.append(QString::fromUtf8(value));
        return array;
    }

    void writeRecord(SyncJournalDb *journal, const QByteArray &key, const Record &record)
    {
        QJsonObject object{
            {QStringLiteral("members"), sortedArray(record.members)},
            {QStringLiteral("keyChecksums"), sortedArray(record.keyChecksums)},
            {QStringLiteral("path"), record.path},
            {QStringLiteral("version"), record.version},
        };
        if (!record.restorable.isEmpty())
            object.insert(QStringLiteral("restorable"), QString::fromLatin1(record.restorable));
        if (!record.restorable.isEmpty() && record.restorableOwnLock)
            object.insert(QStringLiteral("restorableOwnLock"), true);
        if (!record.restorable.isEmpty() && record.rolledBack)
            object.insert(QStringLiteral("rolledBack"), true);
        if (!record.restorable.isEmpty() && record.restorableMembers)
            object.insert(QStringLiteral("restorableMembers"), sortedArray(*record.restorableMembers));
        if (!record.restorable.isEmpty() && record.awaitingUnlock)
            object.insert(QStringLiteral("awaitingUnlock"), true);
        if (!record.restorable.isEmpty() && record.restorableVersion != FolderMetadata::VersionUndefined)
            object.insert(QStringLiteral("restorableVersion"), record.restorableVersion);
        if (!record.pendingKeyChecksums.isEmpty())
            object.insert(QStringLiteral("pendingKeyChecksums"), sortedArray(record.pendingKeyChecksums));
        if (!record.atCounter.isEmpty())
            object.insert(QStringLiteral("atCounter"), QString::fromLatin1(record.atCounter));
        const auto text = QJsonDocument(object).toJson(QJsonDocument::Compact);
        if (journal->e2EeFolderTrust(key) != text)
            journal->setE2EeFolderTrust(key, text);
    }

    Binding readBinding(SyncJournalDb *journal, const QString &path)
    {
        Binding binding;
        const auto object = QJsonDocument::fromJson(journal->e2EeFolderAt(path)).object();
        binding.folder = object.value(QStringLiteral("folder")).toString().toUtf8();
        binding.offered = object.value(QStringLiteral("offered")).toString().toUtf8();
        binding.taken = object.value(QStringLiteral("taken")).toBool();
        for (const auto &member : object.value(QStringLiteral("trusted")).toArray())
            binding.trusted.insert(member.toString());
        return binding;
    }

    void writeBinding(SyncJournalDb *journal, const QString &path, const Binding &binding)
    {
        QJsonObject object{{QStringLiteral("folder"), QString::fromUtf8(binding.folder)}};
        if (!binding.offered.isEmpty())
            object.insert(QStringLiteral("offered"), QString::fromUtf8(binding.offered));
        if (binding.taken)
            object.insert(QStringLiteral("taken"), true);
        if (!binding.trusted.isEmpty()) {
            auto members = binding.trusted.values();
            members.sort();
            object.insert(QStringLiteral("trusted"), QJsonArray::fromStringList(members));
        }
        journal->setE2EeFolderAt(path, QJsonDocument(object).toJson(QJsonDocument::Compact));
    }

    bool isHeld(SyncJournalDb *journal, const QByteArray &key, const Record &record)
    {
        // Only documents of format 2.x ever left a record, in this version and earlier ones.
        return record.exists || journal->e2EeMetadataCounter(key).has_value();
    }

    // Whether two server paths name one place: the journal takes every Unicode spelling of a
    // name for one.
    bool samePlace(const QString &one, const QString &other)
    {
        return one == other
            || one.normalized(QString::NormalizationForm_C) == other.normalized(QString::NormalizationForm_C);
    }

    // Folds what one store knows of a folder into another: the counter and everything that
    // came with it from the one that read further (at one counter: the source, when it is the
    // one just written), the key checksums of both. The place stays the target's: a path means
    // something only in its own sync folder.
    void mergeRecord(SyncJournalDb *from, SyncJournalDb *into, const QByteArray &key, bool sourceWinsTie)
    {
        const auto source = readRecord(from, key);
        if (!isHeld(from, key, source))
            return;
        const auto sourceCounter = from->e2EeMetadataCounter(key);
        auto target = readRecord(into, key);
        const auto targetCounter = into->e2EeMetadataCounter(key);
        const auto ahead = sourceCounter.value_or(0) > targetCounter.value_or(0)
            || (sourceWinsTie && sourceCounter.value_or(0) == targetCounter.value_or(0));
        if (!isHeld(into, key, target) || ahead) {
            target.members = source.members;
            target.atCounter = source.atCounter;
            target.restorable = source.restorable;
            target.restorableOwnLock = source.restorableOwnLock;
            target.restorableMembers = source.restorableMembers;
            target.rolledBack = source.rolledBack;
            target.awaitingUnlock = source.awaitingUnlock;
            target.restorableVersion = source.restorableVersion;
            target.pendingKeyChecksums = source.pendingKeyChecksums;
            if (sourceCounter)
                into->setE2EeMetadataCounter(key, *sourceCounter);
        }
        target.keyChecksums.unite(source.keyChecksums);
        // The format only grows, but for the rollback of this device's own migration.
        target.version =
            ahead && source.rolledBack ? source.version : std::max(target.version, source.version);
        writeRecord(into, key, target);
    }

    // The journal's record of the directory synced at a server path (a nested folder's path
    // carries its server name), in any spelling of it; an invalid record when there is none.
    SyncJournalFileRecord directoryAt(SyncJournalDb *journal, const QString &path)
    {
        SyncJournalFileRecord record;
        if (!journal->getFileRecordByE2eMangledName(path, &record) || !record.isValid()) {
            auto plain = path.toUtf8();
            if (const auto holder = journal->pathHoldingKeyOf(plain); !holder.isEmpty())
                plain = holder;
            if (!journal->getFileRecord(plain, &record) || !record.isValid()
                || !record._e2eMangledName.isEmpty())
                return {};
        }
        return record.isDirectory() ? record : SyncJournalFileRecord();
    }

    // The folder this device synced at path before it kept places (an earlier version): the one
    // the journal's record of the directory there names, when this device holds it at 2.x.
    QByteArray syncedFolderAt(SyncJournalDb *journal, const QString &path)
    {
        const auto record = directoryAt(journal, path);
        if (!record.isValid() || record._fileId.isEmpty())
            return {};
        const auto key = SyncJournalDb::e2EeFolderKey(record._fileId);
        return isHeld(journal, key, readRecord(journal, key)) ? key : QByteArray();
    }

    // Whether the folder kept under key, once met at path, has left it: it was met at another
    // place since, and no directory is synced at path any more. One the server lists at a second
    // place while this device still syncs it at the first has not moved, and keeps both.
    bool hasLeft(SyncJournalDb *journal, const QByteArray &key, const QString &path)
    {
        const auto record = readRecord(journal, key);
        return !record.path.isEmpty() && !samePlace(record.path, path)
            && !directoryAt(journal, path).isValid();
    }

    // One document as the server gave it: its text and its signature.
    QByteArray documentText(const FolderMetadata &metadata)
    {
        const auto reply = QJsonDocument::fromJson(metadata.initialMetadata()).object();
        return reply.value(QStringLiteral("ocs"))
            .toObject()
            .value(QStringLiteral("data"))
            .toObject()
            .value(QStringLiteral("meta-data"))
            .toString()
            .toUtf8();
    }

    QByteArray documentDigest(const FolderMetadata &metadata)
    {
        const auto text = documentText(metadata);
        if (text.isEmpty())
            return {};
        QCryptographicHash hash(QCryptographicHash::Sha256);
        hash.addData(text);
        hash.addData("\n");
        hash.addData(metadata.initialSignature());
        return hash.result().toHex();
    }

    // What the signature of a document covers, whatever the server's layout of it: two documents
    // with one digest are one document.
    QByteArray signedDigest(const QJsonDocument &outer)
    {
        if (!outer.isObject())
            return {};
        return QCryptographicHash::hash(
            FolderMetadata::prepareMetadataForSignature(outer), QCryptographicHash::Sha256)
            .toHex();
    }

    QByteArray signedDigest(const FolderMetadata &metadata)
    {
        return signedDigest(QJsonDocument::fromJson(documentText(metadata)));
    }

    // What a record keeps as restorable when a rollback brings back no document at all: the
    // folder's first one was stored under the lock.
    const QByteArray restorableNoDocument = "none";

    // Whether the document is the one this device replaced under a lock and then asked the server
    // to restore: a rollback that was never sent brings nothing back.
    bool isRestored(const FolderMetadata &metadata, const Record &record)
    {
        return !record.restorable.isEmpty() && !record.awaitingUnlock
            && record.restorable == documentDigest(metadata);
    }

    // Whether this device sent the rollback of the lock it stored its newest documents under:
    // they may be gone from the server, whether or not it has read the restored one since (a run
    // cut after the rollback, a lost answer), and another device may have written the restored
    // one's successor at the counter of the withdrawn one.
    bool rollbackSent(const Record &record)
    {
        return !record.restorable.isEmpty() && !record.awaitingUnlock;
    }

    // Whether the document is the one this device replaced under the folder's own lock and had
    // rolled back: it is judged as when it was taken.
    bool isOwnRolledBack(const FolderMetadata &metadata, const Record &record)
    {
        return record.restorableOwnLock && isRestored(metadata, record);
    }

    // What a rollback this device sent lets come back ends with any other document taken.
    void endRestore(Record &record)
    {
        record.restorable.clear();
        record.restorableOwnLock = false;
        record.restorableMembers.reset();
        record.rolledBack = false;
        record.awaitingUnlock = false;
        record.restorableVersion = FolderMetadata::VersionUndefined;
    }

    // Whether the document keeps what a top-level folder's record holds: a signer among its members
    // and every key checksum accepted before, and those of this device's own documents that may
    // still be rolled back, but for the document such a rollback brings back.
    QString keysRefusal(const FolderMetadata &metadata, const Record &record)
    {
        const bool rolledBack = isOwnRolledBack(metadata, record);
        const auto &members =
            rolledBack && record.restorableMembers ? *record.restorableMembers : record.members;
        if (members.isEmpty())
            return {};
        if (!members.contains(metadata.signerUserId()))
            return QStringLiteral("it is signed by \"%1\", who is not a member of the folder")
                .arg(metadata.signerUserId());
        // The keys of documents this device asked to withdraw are its own to give up.
        auto known = record.keyChecksums;
        if (!rolledBack && !rollbackSent(record))
            known.unite(record.pendingKeyChecksums);
        for (const auto &checksum : std::as_const(known)) {
            if (!metadata.keyChecksums().contains(checksum))
                return QStringLiteral("it drops a metadata key this device knows");
        }
        return {};
    }

    // Whether the document's counter is below the floor of the folder kept under key, and not the
    // document that may come back from this device's own rollback.
    QString counterRefusal(
        SyncJournalDb *journal, const FolderMetadata &metadata, const QByteArray &key, const Record &record)
    {
        const auto highest = journal->e2EeMetadataCounter(key);
        if (!highest || metadata.counter() > *highest)
            return {};
        // Only the document this device holds at its counter is that counter's: another one there
        // is no later document, and what it lacks was not deleted by a member.
        if (metadata.counter() == *highest) {
            if (record.atCounter.isEmpty() || record.atCounter == signedDigest(metadata))
                return {};
            // The document there was this device's own, and it sent the rollback that brings
            // back the one before: another device, which never read the withdrawn one, wrote its
            // successor at the same counter.
            if (rollbackSent(record)) {
                qCInfo(lcFolderTrust) << "taking the document of" << key << "another device wrote at the"
                                      << "counter of this device's own withdrawn one";
                return {};
            }
            return QStringLiteral("it is another document than the one this device already has at "
                                  "counter %1")
                .arg(*highest);
        }
        if (isRestored(metadata, record)) {
            qCInfo(lcFolderTrust) << "taking back the document of" << key << "this device had before"
                                  << "its own rolled-back change";
            return {};
        }
        return QStringLiteral("it is older (counter %1) than one this device already read (counter %2)")
            .arg(metadata.counter())
            .arg(*highest);
    }

    QString normalisedPath(const QString &path)
    {
        return Utility::noLeadingSlashPath(Utility::noTrailingSlashPath(path));
    }

    // Where the account's store keeps a place: its path below the account's root, so that every
    // sync folder of the account names it alike.
    QString storePath(const QString &remoteRoot, const QString &path)
    {
        const auto root = normalisedPath(remoteRoot);
        return root.isEmpty() ? path : root + QLatin1Char('/') + path;
    }

} // namespace

QString FolderPlace::relativePath(const QString &fullRemotePath, const QString &remoteRoot)
{
    const auto relative = Utility::fullRemotePathToRemoteSyncRootRelative(fullRemotePath, remoteRoot);
    return relative == QLatin1String("/") ? QString() : normalisedPath(relative);
}

FolderMetadataTrust::FolderMetadataTrust(AccountPtr account, SyncJournalDb *journal)
    : _account(std::move(account))
    , _journal(journal)
    , _store(_account && journal ? _account->e2eeTrustStore() : nullptr)
{
}

void FolderMetadataTrust::takeFromStore() const
{
    if (!_journal || !_store)
        return;
    for (const auto &[key, text] : _store->e2EeFolderTrusts()) {
        Q_UNUSED(text)
        mergeRecord(_store, _journal, key, false);
    }
}

void FolderMetadataTrust::keepInStore(const QByteArray &key) const
{
    if (_journal && _store && !key.isEmpty())
        mergeRecord(_journal, _store, key, true);
}

QString FolderMetadataTrust::refusalMessage(const QString &cause)
{
    if (cause == missingDocumentCause())
        return QCoreApplication::translate("FolderMetadataTrust",
            "The server has no encryption document for this folder: nothing in it can be read or "
            "changed until the server has the document again.");
    return QCoreApplication::translate(
        "FolderMetadataTrust", "The server's encryption document for this folder could not be trusted: %1")
        .arg(cause);
}

QString FolderMetadataTrust::unsignedCause()
{
    return QStringLiteral("it is not signed by a member of the folder");
}

QString FolderMetadataTrust::missingDocumentCause()
{
    return QStringLiteral("the server has no document for it");
}

QString FolderMetadataTrust::missingIdCause()
{
    return QStringLiteral("the server lists this encrypted folder without an id");
}

QString FolderMetadataTrust::takeFolderAnewActionText()
{
    return QCoreApplication::translate("FolderMetadataTrust", "Take the new encrypted folder");
}

bool FolderMetadataTrust::isOwnCertificate(const QByteArray &certificatePem) const
{
    const auto own = _account->e2e()->getCertificate();
    return !own.isNull() && QSslCertificate(certificatePem, QSsl::Pem) == own;
}

bool FolderMetadataTrust::needsServerKey(const FolderMetadata &metadata) const
{
    if (!metadata.isVersion2AndUp())
        return false;
    const FolderMetadata *topLevel =
        metadata.isRootEncryptedFolder() ? &metadata : metadata.topLevelMetadata().data();
    if (!topLevel)
        return false;
    const auto certificates = topLevel->folderUserCertificates();
    for (const auto &pem : certificates) {
        if (!isOwnCertificate(pem))
            return true;
    }
    return false;
}

QString FolderMetadataTrust::refusal(
    const FolderMetadata &metadata, const FolderPlace &place, const QByteArray &serverKey) const
{
    if (!_journal)
        return {};
    takeFromStore();
    if (!metadata.isRootEncryptedFolder()) {
        if (const auto topLevel = metadata.topLevelMetadata()) {
            const auto cause = folderRefusal(
                *topLevel, metadata.topLevelFolderId(), place.topLevelPath, place.remoteRoot, serverKey);
            if (!cause.isEmpty())
                return cause;
        }
    }
    return folderRefusal(metadata, place.folderId, place.path, place.remoteRoot, serverKey);
}

QString FolderMetadataTrust::placeRefusal(const QByteArray &folderId, const QString &path,
    const QString &remoteRoot, bool topLevel, const QString &signer) const
{
    if (folderId.isEmpty())
        return missingIdCause();
    if (path.isEmpty())
        return {};
    auto binding = readBinding(_journal, path);
    if (binding.folder.isEmpty())
        binding.folder = syncedFolderAt(_journal, path);
    // A top-level folder this device met there through another journal; the folders below it
    // are held to it, and what the user takes anew is the journal's to say.
    if (binding.folder.isEmpty() && topLevel && _store) {
        const auto stored = readBinding(_store, storePath(remoteRoot, path));
        binding.folder = stored.folder;
        binding.trusted = stored.trusted;
    }
    const auto key = SyncJournalDb::e2EeFolderKey(folderId);
    if (binding.folder.isEmpty() || binding.folder == key
        || mayTakePlace(binding.folder, binding.trusted, key, path, topLevel, signer))
        return {};
    qCWarning(lcFolderTrust) << "the server gives the folder" << folderId << "at" << path << "where"
                             << binding.folder << "was";
    if (binding.offered != folderId) {
        binding.offered = folderId;
        writeBinding(_journal, path, binding);
    }
    return QStringLiteral("the server now gives a different folder in this place than the one this "
                          "device synced, so nothing in it is synced. If the folder was made anew on "
                          "purpose, choose \"%1\" in the folder's menu in the file manager to sync the "
                          "new one")
        .arg(takeFolderAnewActionText());
}

bool FolderMetadataTrust::mayTakePlace(const QByteArray &bound, const QSet<QString> &trusted,
    const QByteArray &key, const QString &path, bool topLevel, const QString &signer) const
{
    // A folder this device syncs at another place, onto a place where the folder bound there is
    // synced no more (it was deleted on the server): the user's move, with its own trust. A folder
    // no longer synced anywhere here is not brought back at another's place.
    const auto arriving = readRecord(_journal, key);
    if (isHeld(_journal, key, arriving) && !arriving.path.isEmpty() && !samePlace(arriving.path, path)
        && !directoryAt(_journal, path).isValid() && directoryAt(_journal, arriving.path).isValid()) {
        qCInfo(lcFolderTrust) << "the folder" << key << "moved from" << arriving.path << "to" << path
                              << "where" << bound << "is synced no more";
        return true;
    }
    if (!hasLeft(_journal, bound, path))
        return false;
    // A nested folder is named by its parent's document, which its members signed.
    if (!topLevel)
        return true;
    // The place keeps its trust: another folder there comes from one of those who could read
    // the folder that was there.
    const auto members = trusted.isEmpty() ? readRecord(_journal, bound).members : trusted;
    if (members.contains(signer)) {
        qCInfo(lcFolderTrust) << "the folder" << bound << "moved away from" << path << "and" << signer
                              << "made another there";
        return true;
    }
    qCWarning(lcFolderTrust) << "the folder" << bound << "moved away from" << path
                             << "; the one there now is signed by" << signer << "who was no member there";
    return false;
}

QString FolderMetadataTrust::folderRefusal(const FolderMetadata &metadata, const QByteArray &folderId,
    const QString &path, const QString &remoteRoot, const QByteArray &serverKey) const
{
    auto cause =
        placeRefusal(folderId, path, remoteRoot, metadata.isRootEncryptedFolder(), metadata.signerUserId());
    if (!cause.isEmpty())
        return cause;
    const auto key = SyncJournalDb::e2EeFolderKey(folderId);
    const auto record = readRecord(_journal, key);
    if (!metadata.isVersion2AndUp()) {
        // This device's own rollback withdrew the folder's first document: a first one again,
        // which goes above every counter this device knows of the folder.
        if (metadata.initialMetadata().isEmpty() && record.restorable == restorableNoDocument
            && !record.awaitingUnlock) {
            qCInfo(lcFolderTrust) << "the folder" << key << "has no document again after this device's"
                                  << "own rolled-back first one";
            return {};
        }
        // No document at all where this device read one is a missing document, not one of an
        // older format: taken as a new folder's, the next store would list nothing the folder held.
        // A folder never held here (a new one, one whose creation was cut) has none yet.
        if (metadata.initialMetadata().isEmpty() && isHeld(_journal, key, record))
            return missingDocumentCause();
        // The document from before this device's own migration, which it rolled back.
        if (isRestored(metadata, record)) {
            qCInfo(lcFolderTrust) << "taking back the format 1 document of" << key << "from before"
                                  << "this device's own rolled-back change";
            return {};
        }
        // Held in format 1 again after this device's own migration was rolled back, the folder
        // takes any 1.x document, as on a device that never migrated it.
        const bool heldInFormat1 =
            record.version == FolderMetadata::Version1 || record.version == FolderMetadata::Version1_2;
        if (isHeld(_journal, key, record) && !heldInFormat1)
            return QStringLiteral(
                "it is of the older format 1, while this device holds the folder in format 2");
        return {};
    }

    if (metadata.isRootEncryptedFolder()) {
        cause = membersRefusal(metadata, serverKey);
        if (!cause.isEmpty())
            return cause;
        cause = keysRefusal(metadata, record);
        if (!cause.isEmpty())
            return cause;
        if (!isHeld(_journal, key, record)) {
            QString knownPath;
            const auto known = folderCarryingKeysOf(metadata, key, &knownPath);
            if (!known.isEmpty() && !readBinding(_journal, path).taken)
                return knownPath.isEmpty()
                    ? QStringLiteral("it is the document of another folder this device knows")
                    : QStringLiteral("it is the document of the folder this device knows at \"%1\"")
                          .arg(knownPath);
            // Taken by the user, it may be that folder come back under a new id, but never an
            // older state of it: the user took a place, not what the folder's keys were once.
            if (!known.isEmpty()) {
                const auto knownRecord = readRecord(_journal, known);
                cause = keysRefusal(metadata, knownRecord);
                if (cause.isEmpty())
                    cause = counterRefusal(_journal, metadata, known, knownRecord);
                if (!cause.isEmpty())
                    return cause;
            }
        }
    }

    if (metadata.counter() > maximumCounter)
        return QStringLiteral("its counter %1 leaves no room for a later document").arg(metadata.counter());
    return counterRefusal(_journal, metadata, key, record);
}

QString FolderMetadataTrust::membersRefusal(const FolderMetadata &metadata, const QByteArray &serverKey) const
{
    const auto certificates = metadata.folderUserCertificates();
    for (auto it = certificates.constBegin(); it != certificates.constEnd(); ++it) {
        if (isOwnCertificate(it.value()))
            continue;
        if (!ClientSideEncryption::isIssuedByServerKey(
                QSslCertificate(it.value(), QSsl::Pem), it.key(), serverKey))
            return serverKey.isEmpty()
                ? QStringLiteral(
                    "the certificate of member \"%1\" cannot be checked without the server's key")
                      .arg(it.key())
                : QStringLiteral("the certificate of member \"%1\" is not issued by the server")
                      .arg(it.key());
    }
    if (metadata.signerUserId().isEmpty())
        return unsignedCause();
    return {};
}

QByteArray FolderMetadataTrust::folderCarryingKeysOf(
    const FolderMetadata &metadata, const QByteArray &key, QString *knownPath) const
{
    // A folder's keys are its own: a document under a new id that carries keys of a folder this
    // device knows is that folder's document, handed over under another name.
    const auto checksums = metadata.keyChecksums();
    for (const auto &[otherKey, text] : _journal->e2EeFolderTrusts()) {
        if (otherKey == key)
            continue;
        const auto other = QJsonDocument::fromJson(text).object();
        for (const auto &checksum : other.value(QStringLiteral("keyChecksums")).toArray()) {
            if (!checksums.contains(checksum.toString().toUtf8()))
                continue;
            qCWarning(lcFolderTrust) << "a first document for" << key << "carries a key of" << otherKey;
            *knownPath = other.value(QStringLiteral("path")).toString();
            return otherKey;
        }
    }
    return {};
}

void FolderMetadataTrust::remember(const FolderMetadata &metadata, const FolderPlace &place) const
{
    if (!_journal)
        return;
    if (!metadata.isVersion2AndUp()) {
        rememberRestoredVersion1(metadata, place);
        return;
    }
    if (!metadata.isRootEncryptedFolder()) {
        if (const auto topLevel = metadata.topLevelMetadata())
            rememberFolder(*topLevel, metadata.topLevelFolderId(), place.topLevelPath, place.remoteRoot,
                topLevel->counter());
    }
    rememberFolder(metadata, place.folderId, place.path, place.remoteRoot, metadata.counter());
}

void FolderMetadataTrust::rememberRestoredVersion1(
    const FolderMetadata &metadata, const FolderPlace &place) const
{
    if (place.folderId.isEmpty())
        return;
    const auto key = SyncJournalDb::e2EeFolderKey(place.folderId);
    auto record = readRecord(_journal, key);
    if (!isRestored(metadata, record) || record.rolledBack)
        return;
    // This device's own migration was rolled back: the folder is of format 1 again, and what the
    // withdrawn documents brought goes with them, so that the next migration, this device's or
    // another's, starts from here.
    qCInfo(lcFolderTrust) << "the folder" << key << "is of format 1 again after this device's"
                          << "own rolled-back change";
    record.pendingKeyChecksums.clear();
    record.rolledBack = true;
    // A folder of format 1.x had no record before this device's store: it is held at the
    // format of the document that came back.
    record.version = record.restorableVersion != FolderMetadata::VersionUndefined
        ? record.restorableVersion
        : metadata.existingMetadataVersion();
    if (record.restorableMembers)
        record.members = *record.restorableMembers;
    writeRecord(_journal, key, record);
    keepInStore(key);
}

void FolderMetadataTrust::rememberOwn(const FolderMetadata &metadata, const FolderPlace &place,
    quint64 counter, const QByteArray &document, std::optional<bool> rollbackUnderOwnLock) const
{
    if (!_journal)
        return;
    rememberFolder(metadata, place.folderId, place.path, place.remoteRoot, counter,
        signedDigest(QJsonDocument::fromJson(document)), rollbackUnderOwnLock);
}

void FolderMetadataTrust::rememberFolder(const FolderMetadata &metadata, const QByteArray &folderId,
    const QString &path, const QString &remoteRoot, quint64 counter,
    const std::optional<QByteArray> &ownDigest, std::optional<bool> rollbackUnderOwnLock) const
{
    const bool own = ownDigest.has_value();
    if (folderId.isEmpty())
        return;
    const auto key = SyncJournalDb::e2EeFolderKey(folderId);
    auto record = readRecord(_journal, key);

    // The record follows its folder. A nested folder's old path no longer names it; a top-level
    // place keeps the members the folder had there, for whatever comes there next.
    const bool topLevel = metadata.isRootEncryptedFolder();
    if (!path.isEmpty() && !samePlace(record.path, path)) {
        if (!record.path.isEmpty() && readBinding(_journal, record.path).folder == key) {
            if (topLevel)
                keepMembersAt(record.path, remoteRoot, key, record.members);
            else if (!directoryAt(_journal, record.path).isValid())
                _journal->deleteE2EeFolderAt(record.path);
        }
        record.path = path;
    }
    if (!path.isEmpty()) {
        const auto binding = readBinding(_journal, path);
        if (binding.folder != key || !binding.offered.isEmpty() || binding.taken
            || !binding.trusted.isEmpty())
            writeBinding(_journal, path, Binding{key, {}, false, {}});
        if (_store && topLevel) {
            const auto stored = readBinding(_store, storePath(remoteRoot, path));
            if (stored.folder != key || !stored.trusted.isEmpty())
                writeBinding(_store, storePath(remoteRoot, path), Binding{key, {}, false, {}});
        }
    }

    const auto highest = _journal->e2EeMetadataCounter(key);
    if (!highest || counter > *highest)
        _journal->setE2EeMetadataCounter(key, counter);
    // Another device's document at the counter of this device's withdrawn one takes its place.
    const bool overWithdrawn = !own && rollbackSent(record) && highest && counter == *highest;
    if (!highest || counter > *highest
        || (counter == *highest && (record.atCounter.isEmpty() || overWithdrawn)))
        record.atCounter = own ? *ownDigest : signedDigest(metadata);
    const int versionBefore = record.version;
    record.version = std::max<int>(record.version, metadata.existingMetadataVersion());
    if (own)
        record.version = std::max<int>(record.version, FolderMetadata::Version2_0);
    // What this device stored under a lock may be rolled back: the document it read before
    // (metadata's initial one) may come back then, and is taken again although its counter is
    // lower, until another is taken. A nested folder that had no document may have none again,
    // and its first is then made anew. A top-level folder's first document brought its keys,
    // which no later one may drop.
    QByteArray restorable;
    if (own && rollbackUnderOwnLock) {
        restorable = documentDigest(metadata);
        if (restorable.isEmpty() && metadata.initialMetadata().isEmpty() && !topLevel)
            restorable = restorableNoDocument;
    }
    const bool takenBack = !own && isRestored(metadata, record);
    if (!restorable.isEmpty()) {
        // The first store since a document was taken: its members and format are the ones that
        // document is judged by, should it come back.
        if (record.restorable.isEmpty()) {
            record.restorableMembers = record.members;
            record.restorableVersion = versionBefore;
        }
        record.restorable = restorable;
        record.restorableOwnLock = *rollbackUnderOwnLock;
        record.rolledBack = false;
        // It stands unless this device sends the rollback itself.
        record.awaitingUnlock = true;
    } else if (takenBack) {
        // The rollback withdrew this device's documents, and the keys they brought.
        record.pendingKeyChecksums.clear();
        record.rolledBack = true;
    } else {
        // Only the document itself may come back below the counter; any other taken ends that.
        // The keys of documents whose rollback this device sent stay only if this one keeps them.
        if (!rollbackSent(record))
            record.keyChecksums.unite(record.pendingKeyChecksums);
        record.pendingKeyChecksums.clear();
        endRestore(record);
    }
    if (topLevel) {
        const auto userIds = metadata.folderUserIds();
        // The members are those of the newest document; the key checksums only ever grow, but
        // for those of own documents a rollback withdraws.
        if (!userIds.isEmpty())
            record.members = QSet<QString>(userIds.cbegin(), userIds.cend());
        for (const auto &checksum : metadata.keyChecksums()) {
            if (!restorable.isEmpty() && !record.keyChecksums.contains(checksum))
                record.pendingKeyChecksums.insert(checksum);
            else
                record.keyChecksums.insert(checksum);
        }
    }
    writeRecord(_journal, key, record);
    keepInStore(key);
}

void FolderMetadataTrust::keepMembersAt(
    const QString &path, const QString &remoteRoot, const QByteArray &key, const QSet<QString> &members) const
{
    if (members.isEmpty())
        return;
    auto binding = readBinding(_journal, path);
    if (binding.trusted.isEmpty()) {
        binding.trusted = members;
        writeBinding(_journal, path, binding);
    }
    if (!_store)
        return;
    auto stored = readBinding(_store, storePath(remoteRoot, path));
    if (stored.folder == key && stored.trusted.isEmpty()) {
        stored.trusted = members;
        writeBinding(_store, storePath(remoteRoot, path), stored);
    }
}

void FolderMetadataTrust::settleLock(const FolderPlace &place, bool rollbackSent) const
{
    if (!_journal || place.folderId.isEmpty())
        return;
    // One lock covers the folders below too: what was stored in them under it stands, or comes
    // back, with the folder's own. Not what a folder below stored under a lock of its own: only
    // that lock's end settles it.
    const auto own = SyncJournalDb::e2EeFolderKey(place.folderId);
    QSet<QByteArray> keys{own};
    if (!place.path.isEmpty()) {
        for (const auto &[path, text] : _journal->e2EeFoldersAtOrBelow(place.path)) {
            Q_UNUSED(path)
            keys.insert(
                QJsonDocument::fromJson(text).object().value(QStringLiteral("folder")).toString().toUtf8());
        }
    }
    for (const auto &key : std::as_const(keys)) {
        auto record = readRecord(_journal, key);
        if (record.restorable.isEmpty() || (key != own && record.restorableOwnLock))
            continue;
        if (rollbackSent) {
            if (!record.awaitingUnlock)
                continue;
            record.awaitingUnlock = false;
        } else {
            endRestore(record);
            record.keyChecksums.unite(record.pendingKeyChecksums);
            record.pendingKeyChecksums.clear();
        }
        writeRecord(_journal, key, record);
        keepInStore(key);
    }
}

void FolderMetadataTrust::forbidRestore(const FolderPlace &place) const
{
    settleLock(place, false);
}

void FolderMetadataTrust::allowRestore(const FolderPlace &place) const
{
    settleLock(place, true);
}

quint64 FolderMetadataTrust::counterFloor(const FolderPlace &place) const
{
    if (!_journal || place.folderId.isEmpty())
        return 0;
    takeFromStore();
    return _journal->e2EeMetadataCounter(SyncJournalDb::e2EeFolderKey(place.folderId)).value_or(0);
}

QByteArray FolderMetadataTrust::offeredFolderId(SyncJournalDb *journal, const QString &path)
{
    if (!journal || path.isEmpty())
        return {};
    return readBinding(journal, normalisedPath(path)).offered;
}

bool FolderMetadataTrust::mayNameFolderAt(
    SyncJournalDb *journal, const QString &path, const QByteArray &folderId)
{
    if (!journal || folderId.isEmpty())
        return false;
    const auto bound = readBinding(journal, normalisedPath(path)).folder;
    return bound.isEmpty() || bound == SyncJournalDb::e2EeFolderKey(folderId);
}

bool FolderMetadataTrust::takeFolderAnew(SyncJournalDb *journal, const QString &path)
{
    const auto place = normalisedPath(path);
    const auto offered = offeredFolderId(journal, place);
    if (offered.isEmpty())
        return false;
    qCInfo(lcFolderTrust) << "the user takes the folder" << offered << "at" << place << "as a new one";
    // The folders below belonged to the folder given up; the new one brings its own.
    for (const auto &[below, text] : journal->e2EeFoldersAtOrBelow(place)) {
        Q_UNUSED(text)
        if (!samePlace(below, place))
            journal->deleteE2EeFolderAt(below);
    }
    writeBinding(journal, place, Binding{SyncJournalDb::e2EeFolderKey(offered), {}, true, {}});
    // The top-level folder's name is plain on the server as on the disk: list it again.
    journal->schedulePathForRemoteDiscovery(place.section(QLatin1Char('/'), 0, 0).toUtf8());
    return true;
}

void FolderMetadataTrust::check(const AccountPtr &account, SyncJournalDb *journal,
    const QSharedPointer<FolderMetadata> &metadata, const FolderPlace &place, QObject *context,
    std::function<void(const QString &refusal)> done)
{
    const auto judge = [account, journal = QPointer<SyncJournalDb>(journal), weak = metadata.toWeakRef(),
                           place, done](const QByteArray &serverKey) {
        const auto metadata = weak.toStrongRef();
        if (!metadata)
            return;
        const FolderMetadataTrust trust(account, journal.data());
        const auto cause = trust.refusal(*metadata, place, serverKey);
        if (cause.isEmpty())
            trust.remember(*metadata, place);
        done(cause);
    };
    const FolderMetadataTrust trust(account, journal);
    if (!journal || !trust.needsServerKey(*metadata)) {
        judge({});
        return;
    }
    account->e2e()->withPinnedServerKey(context, judge);
}

} // namespace HVC
