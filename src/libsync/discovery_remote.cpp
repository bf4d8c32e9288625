// The directory job's item creation and server-side analysis: what changed on the server since
// the journal row, what is new there, and which new entries are server-side renames.
#include "discovery.h"

#include "account.h"
#include "capabilities.h"
#include "discoveryphase.h"
#include "filesystembase.h"
#include "requestetagjob.h"
#include "rezod_vio_local.h"
#include "syncjournaldb.h"
#include "vfs.h"

#include <QDateTime>
#include <QFileInfo>
#include <QMetaEnum>

namespace HVC {

namespace {

    // The server size of an encrypted file exceeds its plain size by the tag.
    constexpr qint64 e2eeTagSize = 16;

    // Dehydration requests are left out: such an entry still has its content on disk, so
    // processFile treats it as a normal file.
    bool isVirtualType(ItemType type)
    {
        return type == ItemTypeVirtualFile || type == ItemTypeVirtualFileDownload;
    }

    // Null permissions mean that none are known, which must not pass for a refusal. Callers act on
    // true by ignoring or removing the entry, so an unknown value has to give false.
    bool lacksReadPermission(const RemotePermissions &permissions)
    {
        return !permissions.isNull() && !permissions.testPermission(RemotePermissions::CanRead);
    }

    bool isVfsOn(const SyncOptions &options)
    {
        return options._vfs && options._vfs->mode() != Vfs::Off;
    }

    // Writes permissions into a path's journal row and changes nothing else.
    void recordPermissions(SyncJournalDb &journal, const QString &path, const RemotePermissions &permissions)
    {
        SyncJournalFileRecord record;
        // A path without a journal row gets none here. Writing a row with nothing but permissions
        // in it would make the entry look as if it had been synced.
        if (!journal.getFileRecord(path, &record) || !record.isValid())
            return;
        // The whole row is read, altered in one field and written back, so the fields that the
        // caller does not hold survive.
        record._remotePerm = permissions;
        const Result<void, QString> written = journal.setFileRecord(record);
        // A failed write needs no further handling: the row still lacks its permissions, so
        // analyzeKnownServerEntry can learn them again from a later listing.
        if (!written)
            qCWarning(lcDisco) << "Could not record the server's permissions of" << path << written.error();
    }

    // An entry missing from a listing is "false", but "db" if the directory was not listed at all
    // because its parent had not changed. In that case the journal stands in for the listing and
    // the absence proves nothing.
    const char *presence(bool present, ProcessDirectoryJob::QueryMode mode)
    {
        if (present)
            return "true";
        return mode == ProcessDirectoryJob::ParentNotChanged ? "db" : "false";
    }

    // The summary of one entry, written like a debug stream (texts and bytes quoted, labels not)
    // but by hand: it is built for every entry of every run, and a debug stream would cost more
    // than the rest of an unchanged entry's analysis.
    class SummaryText
    {
    public:
        // Room for a usual summary is reserved once, so that the many small appends below need not
        // regrow the string.
        SummaryText() { _text.reserve(512); }
        // String literals need this overload. Without it they would convert to bool rather than to
        // QString, since a built-in conversion wins over a constructor, and the bool overload,
        // which itself passes literals, would call itself without end.
        SummaryText &operator<<(const char *label)
        {
            _text += QLatin1String(label);
            return *this;
        }
        SummaryText &operator<<(const QString &value)
        {
            _text += QLatin1Char('"') + value + QLatin1Char('"');
            return *this;
        }
        SummaryText &operator<<(const QByteArray &value) { return *this << QString::fromUtf8(value); }
        SummaryText &operator<<(qint64 value)
        {
            _text += QString::number(value);
            return *this;
        }
        SummaryText &operator<<(quint64 value)
        {
            _text += QString::number(value);
            return *this;
        }
        SummaryText &operator<<(bool value) { return *this << (value ? "true" : "false"); }
        SummaryText &operator<<(ItemType type)
        {
            // The enum's description is looked up on the first call and then reused. A value
            // without a key gives a null pointer, which QLatin1String takes as empty text, so
            // nothing is appended.
            static const QMetaEnum types = QMetaEnum::fromType<ItemType>();
            return *this << types.valueToKey(type);
        }
        SummaryText &operator<<(const RemotePermissions &permissions)
        {
            _text += permissions.toString();
            return *this;
        }
        // Moves the text out instead of copying it, so it has to be the last call on the object.
        QString take() { return std::move(_text); }

    private:
        QString _text;
    };

} // namespace

// Columns stand in the order journal, local, server. A double slash marks a value for which the
// disk has no counterpart, such as the etag. The text only reports; no decision is based on it.
QString ProcessDirectoryJob::discoverySummary(const PathTuple &path, const LocalInfo &localEntry,
    const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry) const
{
    SummaryText out;
    out << "Processing " << path._original << " | (db/local/remote)"
        << " | valid: " << dbEntry.isValid() << "/" << presence(localEntry.isValid(), _localMode) << "/"
        << presence(serverEntry.isValid(), _serverMode) << " | mtime: " << dbEntry._modtime << "/"
        << localEntry.modtime << "/" << serverEntry.modtime << " | size: " << dbEntry._fileSize << "/"
        << localEntry.size << "/" << serverEntry.size << " | etag: " << dbEntry._etag << "//"
        << serverEntry.etag << " | checksum: " << dbEntry._checksumHeader << "//"
        << serverEntry.checksumHeader << " | perm: " << dbEntry._remotePerm << "//" << serverEntry.remotePerm
        << " | fileid: " << dbEntry._fileId << "//" << serverEntry.fileId << " | inode: " << dbEntry._inode
        << "/" << localEntry.inode << "/"
        << " | type: " << dbEntry._type << "/" << localEntry.type << "/"
        << (serverEntry.isDirectory ? ItemTypeDirectory : ItemTypeFile)
        << " | e2ee: " << dbEntry.isE2eEncrypted() << "/" << serverEntry.isE2eEncrypted
        << " | e2eeMangledName: " << dbEntry.e2eMangledName() << "/" << serverEntry.e2eMangledName
        << " | file lock: " << (dbEntry._lockInfo._locked ? "locked" : "not locked") << "//";
    // The lock state is left blank if the server has no entry, so that a missing entry does not
    // read as an unlocked one.
    if (serverEntry.isValid())
        out << (serverEntry.locked == SyncFileItemEnums::LockStatus::LockedItem ? "locked" : "not locked");
    out << " | file lock type: ";
    if (dbEntry._lockInfo._locked)
        out << dbEntry._lockInfo._lockOwnerType;
    out << "//";
    if (serverEntry.isValid())
        out << qint64(serverEntry.lockOwnerType);
    out << " | live photo: " << dbEntry._isLivePhoto << "//" << serverEntry.isLivePhoto
        << " | metadata missing: /" << localEntry.needsMetadata << "/";
    return out.take();
}

// Finds out whether the encrypted folder now listed at this path is another synced folder moved
// here, and returns that folder's journal path, or an empty string if not. Example: the journal
// knows A with id 1 and B with id 2, and the server now lists id 2 at A. If id 1 is listed nowhere
// in this directory and B is no longer listed with id 2, the result is "B".
QString ProcessDirectoryJob::moveOntoDeletedFolder(
    const PathTuple &path, const Entries &entry, const std::map<QString, Entries> &entries) const
{
    const RemoteInfo &server = entry.serverEntry;
    const SyncJournalFileRecord &db = entry.dbEntry;
    // Both sides must be encrypted folders with known ids that differ. Equal ids mean that the
    // same folder is still in its place, and a missing id would leave nothing to search by.
    if (_underEncryption || !server.isValid() || !server.isDirectory || !server.isE2eEncrypted
        || !server.e2eMangledName.isEmpty() || server.fileId.isEmpty() || !db.isValid() || !db.isDirectory()
        || !db.isE2eEncrypted() || db._fileId.isEmpty() || db._fileId == server.fileId) {
        return {};
    }
    // The folder synced here listed at another name of this directory: a swap, not a deletion.
    for (const auto &[name, other] : entries) {
        Q_UNUSED(name)
        if (other.serverEntry.isValid() && other.serverEntry.fileId == db._fileId)
            return {};
    }
    QString source;
    // Several rows may carry the same file id, so the callback keeps the first that fits and
    // passes over the rest. The row of this very path is excluded, as a folder cannot have moved
    // onto itself.
    const bool read = _phase->_journalDb->getFileRecordsByFileId(
        server.fileId, [&source, &path](const SyncJournalFileRecord &record) {
            if (source.isEmpty() && record.isValid() && record.isDirectory() && record.isE2eEncrypted()
                && record._e2eMangledName.isEmpty() && record.path() != path._original) {
                source = record.path();
            }
        });
    // A failed journal read counts as no move found. A source already taken by a rename is refused
    // too, since one folder cannot be moved to two places.
    if (!read || source.isEmpty() || _phase->isRenamed(source))
        return {};
    // Still listed at its own place too: the folder stands in two places, it has not moved.
    const qsizetype slash = source.lastIndexOf(QLatin1Char('/'));
    // Only a source from this directory can be checked, because the entries cover no other. For
    // "a/b" the parent is "a" and the name "b". For a top-level "b" the slash index is -1, so the
    // parent is empty and mid(0) yields the whole name.
    if ((slash < 0 ? QString() : source.left(slash)) == _dirPath._original) {
        const auto own = entries.find(source.mid(slash + 1));
        if (own != entries.end() && own->second.serverEntry.isValid()
            && own->second.serverEntry.fileId == server.fileId) {
            return {};
        }
    }
    return source;
}

// Decides which analysis an entry gets. Entries already dealt with and reserved names drop out
// first; then a valid server entry goes to the remote analysis, and one without goes straight to
// the local analysis. The item starts as a copy of the journal row, so whatever the later steps
// leave alone keeps its last synced value.
void ProcessDirectoryJob::processFile(PathTuple path, const LocalInfo &localEntry,
    const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry)
{
    // The path already belongs to a planned rename. Analyzing it again would plan a second,
    // conflicting action for the same entry.
    if (_phase->isRenamed(path._original)) {
        qCDebug(lcDisco) << "Ignoring renamed" << path._original;
        return;
    }
    if (_phase->_foldersAwaitingMove.contains(path._original)) {
        qCInfo(lcDisco) << "Keeping" << path._original << "for its move in the next run";
        return;
    }

    const SyncFileItemPtr item = SyncFileItem::fromSyncJournalFileRecord(dbEntry, path._target);
    item->_originalFile = path._original;
    // Size and time of the last sync are kept apart, because the analysis may overwrite the item's
    // own _size and _modtime with the server's.
    item->_previousSize = dbEntry._fileSize;
    item->_previousModtime = dbEntry._modtime;

    // The journal knows a placeholder, but the disk holds a real file with the same modification
    // time: the content has arrived without the journal being told. With a different time the type
    // is left as it is here.
    if (dbEntry._modtime == localEntry.modtime && dbEntry._type == ItemTypeVirtualFile
        && localEntry.type == ItemTypeFile) {
        item->_type = ItemTypeFile;
        qCInfo(lcDisco) << "Changing item type from virtual to normal file" << item->_file;
    }
    // Pending requests are reduced to the state the file is in now. The request itself is not
    // lost, as the later checks read it from dbEntry._type, which stays untouched.
    if (item->_type == ItemTypeVirtualFileDownload)
        item->_type = ItemTypeVirtualFile;
    if (item->_type == ItemTypeVirtualFileDehydration) {
        item->_type = ItemTypeFile;
        qCInfo(lcDisco) << "Changing item type from virtual to normal file" << item->_file;
    }

    if (isVfsWithSuffix()) {
        // A server file under a placeholder's name could not be told from a placeholder; a folder
        // can, as the disk's own folders are, and syncs like any other.
        const bool serverNameReserved =
            serverEntry.isValid() && !serverEntry.isDirectory && hasVirtualFileSuffix(serverEntry.name);
        // The same clash seen from the disk: the entry passes for a placeholder, while its journal
        // row, whose path bears the suffix, is of no virtual type.
        const bool localNameReserved = localEntry.isVirtualFile && !isVirtualType(dbEntry._type)
            && hasVirtualFileSuffix(QString::fromUtf8(dbEntry._path));
        if (serverNameReserved || localNameReserved) {
            item->_instruction = REZOD_INSTRUCTION_IGNORE;
            item->_errorString = tr("File has extension reserved for virtual files.");
            _descendantIgnored = true;
            // The item is reported from here because the function returns before any further
            // analysis could do so.
            emit _phase->itemDiscovered(item);
            return;
        }
    }

    if (serverEntry.isValid()) {
        processFileAnalyzeRemoteInfo(item, path, localEntry, serverEntry, dbEntry);
        return;
    }

    // With the parent unchanged there is no server entry to analyze, so the check for a requested
    // download in analyzeKnownServerEntry is not reached and has to be made here. In a real
    // listing a missing entry would mean a deletion, hence the test of _serverMode. The local file
    // must exist, or its directory must have been skipped as unchanged.
    if (_serverMode == ParentNotChanged && dbEntry.isValid()
        && (dbEntry._type == ItemTypeVirtualFileDownload || localEntry.type == ItemTypeVirtualFileDownload)
        && (localEntry.isValid() || _localMode == ParentNotChanged)) {
        item->_direction = SyncFileItem::Down;
        item->_instruction = REZOD_INSTRUCTION_SYNC;
        item->_type = ItemTypeVirtualFileDownload;
    }
    processFileAnalyzeLocalInfo(item, path, localEntry, serverEntry, dbEntry, _serverMode);
}

// Copies the server's facts into the item, refuses incomplete answers, arranges follow-up syncs
// for locks, and then parts the entries that the journal knows from new ones. The copying comes
// first, so an item reported as an error or as ignored carries the server's data too.
void ProcessDirectoryJob::processFileAnalyzeRemoteInfo(const SyncFileItemPtr &item, PathTuple path,
    const LocalInfo &localEntry, const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry)
{
    item->_checksumHeader = serverEntry.checksumHeader;
    item->_fileId = serverEntry.fileId;
    item->_remotePerm = serverEntry.remotePerm;
    item->_etag = serverEntry.etag;
    // Either sign is enough: shares made by this user, or the permission flag that marks the entry
    // as shared.
    item->_isShared =
        serverEntry.sharedByMe || serverEntry.remotePerm.testPermission(RemotePermissions::IsShared);
    item->_sharedByMe = serverEntry.sharedByMe;
    item->_lastShareStateFetchedTimestamp = QDateTime::currentMSecsSinceEpoch();
    // This overwrites the type derived from the journal row, placeholder types included. Later
    // steps that want a virtual type must set it again.
    item->_type = serverEntry.isDirectory ? ItemTypeDirectory : ItemTypeFile;
    item->_directDownloadUrl = serverEntry.directDownloadUrl;
    item->_directDownloadCookies = serverEntry.directDownloadCookies;
    item->_e2eEncryptionStatus = serverEntry.isE2eEncrypted
        ? EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0
        : EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    item->_e2eEncryptionStatusRemote = item->_e2eEncryptionStatus;
    const bool encrypted =
        item->_e2eEncryptionStatus != EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    if (encrypted) {
        item->_e2eEncryptionServerCapability = EncryptionStatusEnums::fromEndToEndEncryptionApiVersion(
            _phase->_account->capabilities().clientSideEncryptionVersion());
    }
    // Cuts the remote root from the front of the mangled name, one character less than the root's
    // length. With the root "/Docs/" five characters go, with the root "/" none.
    item->_encryptedFileName = encrypted && !serverEntry.e2eMangledName.isEmpty()
        ? serverEntry.e2eMangledName.mid(_phase->_remoteRoot.size() - 1)
        : QString();
    item->_locked = serverEntry.locked;
    item->_lockOwnerDisplayName = serverEntry.lockOwnerDisplayName;
    item->_lockOwnerId = serverEntry.lockOwnerId;
    item->_lockOwnerType = serverEntry.lockOwnerType;
    item->_lockEditorApp = serverEntry.lockEditorApp;
    item->_lockTime = serverEntry.lockTime;
    item->_lockTimeout = serverEntry.lockTimeout;
    item->_lockToken = serverEntry.lockToken;
    item->_isLivePhoto = serverEntry.isLivePhoto;
    item->_livePhotoFile = serverEntry.livePhotoFile;
    item->_folderQuota = serverEntry.folderQuota;

    // Without these nothing about the entry can be decided, nor anything planned against it.
    if (serverEntry.size == -1 || serverEntry.remotePerm.isNull() || serverEntry.etag.isEmpty()
        || serverEntry.fileId.isEmpty()) {
        qCWarning(lcDisco) << "The response provided by the server is missing data:"
                           << "- serverEntry.name:" << serverEntry.name
                           << "- serverEntry.size:" << serverEntry.size
                           << "- serverEntry.remotePerm:" << serverEntry.remotePerm
                           << "- serverEntry.etag:" << serverEntry.etag
                           << "- serverEntry.fileId:" << serverEntry.fileId;
        item->_instruction = REZOD_INSTRUCTION_ERROR;
        _descendantIgnored = true;
        item->_errorString = serverEntry.isDirectory
            ? tr("Folder is not accessible on the server.", "server error")
            : tr("File is not accessible on the server.", "server error");
        emit _phase->itemDiscovered(item);
        return;
    }

    if (serverEntry.locked == SyncFileItemEnums::LockStatus::LockedItem && serverEntry.lockTimeout > 0) {
        // A lock that runs out changes nothing that would start a sync, so one is scheduled for
        // just after its end. Taken at 1000 with a timeout of 60 and seen at 1030, it has 30
        // seconds left and gives a delay of 31. With 4 or fewer left, or already expired, the
        // delay is 5, which avoids an immediate rerun.
        const qint64 remaining =
            serverEntry.lockTime + serverEntry.lockTimeout - QDateTime::currentSecsSinceEpoch();
        const qint64 delay = remaining > 4 ? remaining + 1 : 5;
        _phase->_followUpSyncNeeded = true;
        _phase->_delayedResyncPaths.insert(path._original, delay);
    } else if (serverEntry.locked == SyncFileItemEnums::LockStatus::UnlockedItem
        && dbEntry._lockInfo._locked) {
        // The journal still records a lock that the server has released, so the resync planned for
        // its end is no longer needed.
        _phase->_cancelledResyncPaths.append(path._original);
    }

    // From here the journal row decides: with one, the server is compared against the last sync;
    // without one, the entry is new or was moved here.
    if (dbEntry.isValid()) {
        analyzeKnownServerEntry(item, path, localEntry, serverEntry, dbEntry);
        return;
    }

    if (checkNewDeleteConflict(item, localEntry))
        return;

    // New is the starting assumption. detectServerRename later tests whether this instruction is
    // still set to learn that no rename was found, so it must be in place before that call.
    item->_instruction = REZOD_INSTRUCTION_NEW;
    item->_direction = SyncFileItem::Down;
    item->_modtime = serverEntry.modtime;
    item->_size = serverEntry.size;

    // The flag spares a journal query for every new entry when there is no such record to find.
    if (!_phase->_noCaseClashRecords) {
        const ConflictRecord record = _phase->_journalDb->caseConflictRecordByBasePath(item->_file);
        if (!record.path.isEmpty()
            && QString::fromUtf8(record.path).contains(QLatin1String("(case clash from"))) {
            qCInfo(lcDisco) << "should ignore" << item->_file << "has already a case clash conflict record"
                            << record.path;
            item->_instruction = REZOD_INSTRUCTION_IGNORE;
            return;
        }
    }

    // A new entry that may not be read is ignored and reported, as a download could not succeed.
    // For an entry already synced, analyzeKnownServerEntry removes the local copy instead.
    if (lacksReadPermission(serverEntry.remotePerm)) {
        item->_instruction = REZOD_INSTRUCTION_IGNORE;
        emit _phase->itemDiscovered(item);
        return;
    }

    // Something already stands at this path on disk, so a local file could not simply be moved
    // here. The search for a rename is skipped and the local analysis gets to compare the two.
    if (localEntry.isValid()) {
        postProcessServerNew(item, path, localEntry, serverEntry, dbEntry);
        return;
    }
    detectServerRename(item, path, localEntry, serverEntry, dbEntry);
}

// Compares the server entry with its journal row. The first matching branch wins, so their order
// is a ranking: a change of type, a requested download, lost read permission, a new etag, and then
// mere differences in metadata. If none applies, the entry is unchanged and its children need not
// be listed.
void ProcessDirectoryJob::analyzeKnownServerEntry(const SyncFileItemPtr &item, PathTuple path,
    const LocalInfo &localEntry, const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry)
{
    qint64 sizeOnServer = serverEntry.size;
    bool placeholderSizeStale = false;
    if (isVirtualType(dbEntry._type) && !dbEntry._e2eMangledName.isEmpty()
        && serverEntry.size >= e2eeTagSize) {
        // The server reports 1016 bytes for an encrypted file of 1000, and a placeholder should
        // show 1000. A journal row that still says 1016 is stale and gets corrected below. Sizes
        // under 16 are left alone, as the subtraction would make them negative.
        sizeOnServer = serverEntry.size - e2eeTagSize;
        placeholderSizeStale = dbEntry._fileSize == serverEntry.size;
    }

    if (serverEntry.isDirectory)
        _phase->checkSelectiveSyncExistingFolder(path._server);

    // An upload's row lacks the server's permissions, as the PUT reply carries none: the listing
    // completes it without a metadata round, unless the file turns read-only or shared, which the
    // disk and the file's status must follow.
    const bool permissionsLearnt = !serverEntry.isDirectory && dbEntry._remotePerm.isNull()
        && serverEntry.remotePerm.testPermission(RemotePermissions::CanWrite)
        && !serverEntry.remotePerm.testPermission(RemotePermissions::IsShared) && !serverEntry.sharedByMe;

    const auto takeServerVersion = [&](SyncInstructions instruction) {
        item->_instruction = instruction;
        item->_direction = SyncFileItem::Down;
        item->_modtime = serverEntry.modtime;
        item->_size = sizeOnServer;
    };

    if (serverEntry.isDirectory != dbEntry.isDirectory()) {
        // File and folder share no meaningful comparison of etag, size or time, so this case is
        // settled before any of them is looked at.
        takeServerVersion(REZOD_INSTRUCTION_TYPE_CHANGE);
    } else if ((dbEntry._type == ItemTypeVirtualFileDownload
                   || localEntry.type == ItemTypeVirtualFileDownload)
        && (localEntry.isValid() || _localMode == ParentNotChanged)) {
        // A request to fetch a placeholder's content is met even if nothing changed on the server,
        // so it comes before the etag check. The type is set again because the remote analysis has
        // replaced it with the plain file type.
        item->_direction = SyncFileItem::Down;
        item->_instruction = REZOD_INSTRUCTION_SYNC;
        item->_type = ItemTypeVirtualFileDownload;
    } else if (lacksReadPermission(serverEntry.remotePerm)) {
        // The user may no longer read the entry, so its local copy is removed although the server
        // still lists it.
        item->_instruction = REZOD_INSTRUCTION_REMOVE;
        item->_direction = SyncFileItem::Down;
    } else if (dbEntry._etag != serverEntry.etag) {
        if (serverEntry.isDirectory) {
            // A folder's etag also changes when something inside it does. The folder itself just
            // takes the new metadata; its children are analyzed on their own.
            takeServerVersion(REZOD_INSTRUCTION_UPDATE_METADATA);
        } else if (localEntry.isValid() || _localMode == ParentNotChanged) {
            takeServerVersion(REZOD_INSTRUCTION_SYNC);
            qCDebug(lcDisco) << "REZOD_INSTRUCTION_SYNC: File" << item->_file
                             << "if (dbEntry._etag != serverEntry.etag)"
                             << "dbEntry._etag:" << dbEntry._etag << "serverEntry.etag:" << serverEntry.etag
                             << "serverEntry.isDirectory:" << serverEntry.isDirectory
                             << "dbEntry.isDirectory:" << dbEntry.isDirectory();
        } else {
            // The file changed on the server but is gone from a disk that was really listed. With
            // no local file left to update, it is fetched like a new one.
            takeServerVersion(REZOD_INSTRUCTION_NEW);
        }
    } else if (dbEntry._modtime != serverEntry.modtime && localEntry.size == dbEntry._fileSize
        && dbEntry._fileSize == sizeOnServer) {
        // The etag is the same and the sizes on disk, in the journal and on the server agree, so
        // the content is taken as unchanged and only the time is adopted, without a download.
        takeServerVersion(REZOD_INSTRUCTION_UPDATE_METADATA);
    } else if ((dbEntry._remotePerm != serverEntry.remotePerm && !permissionsLearnt)
        || dbEntry._fileId != serverEntry.fileId || placeholderSizeStale) {
        if (placeholderSizeStale) {
            qCDebug(lcDisco) << "Migrating the E2EE VFS placeholder " << item->_file
                             << " from older version. The old size is " << dbEntry._fileSize
                             << ". The new size is " << sizeOnServer;
            // Outside this case the item keeps the size from its journal row, since this branch
            // does not call takeServerVersion.
            item->_size = sizeOnServer;
        }
        item->_instruction = REZOD_INSTRUCTION_UPDATE_METADATA;
        item->_direction = SyncFileItem::Down;
    } else {
        // Only an otherwise unchanged entry needs this direct write. In the other branches the
        // item, which already holds the server's permissions, carries them along.
        if (permissionsLearnt)
            recordPermissions(*_phase->_journalDb, path._original, serverEntry.remotePerm);
        // Unchanged: the folder's content need not be listed again, unless placeholders of an
        // encrypted folder still carry the encrypted sizes.
        QueryMode serverQueryMode = ParentNotChanged;
        if (isVfsOn(_phase->_runOptions) && dbEntry.isDirectory() && dbEntry.isE2eEncrypted()) {
            qint64 sum = 0;
            // Adds up what the children would occupy on the server if every placeholder still had
            // its encrypted size. A real file of 100 counts 116 and a stale placeholder counts its
            // 216 as recorded, which makes 332. If the server also reports 332, the sizes are old.
            // Once the placeholder is corrected to 200 the sum is 316 and no longer matches.
            const bool ok = _phase->_journalDb->listFilesInPath(
                dbEntry._path, [&sum](const SyncJournalFileRecord &child) {
                    if (child._type == ItemTypeFile || child._type == ItemTypeVirtualFileDehydration)
                        sum += child._fileSize + e2eeTagSize;
                    else if (isVirtualType(child._type))
                        sum += child._fileSize;
                });
            // A sum of zero is excluded, or an empty folder would match a reported size of zero
            // and be listed again for nothing.
            if (ok && sum != 0 && sum == serverEntry.folderSize) {
                qCInfo(lcDisco) << "Migration of E2EE folder " << item->_file
                                << " from older version to the one, supporting the implicit VFS hydration.";
                // A normal query lists the children again although the folder's etag is unchanged,
                // which lets the stale size check above reach each of them.
                serverQueryMode = NormalQuery;
            }
        }
        processFileAnalyzeLocalInfo(item, path, localEntry, serverEntry, dbEntry, serverQueryMode);
        return;
    }
    processFileAnalyzeLocalInfo(item, path, localEntry, serverEntry, dbEntry, _serverMode);
}

// Looks for journal rows with the new entry's file id to tell a move on the server from a new
// entry. A row that passes all checks leads to a rename at once if the deletion of its path is
// already planned, or else after asking the server whether the old path is gone. In all other
// cases the entry goes on as new.
void ProcessDirectoryJob::detectServerRename(const SyncFileItemPtr &item, PathTuple path,
    const LocalInfo &localEntry, const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry)
{
    // Moves the item from its journal place to where the server has it now.
    const auto renameStep = [this, item](PathTuple &tuple, const SyncJournalFileRecord &base) {
        const QString source = base.path();
        // The source may lie in a folder that is itself being renamed, so its present place on
        // disk can differ from the journal path. The item's _file takes the adjusted path, while
        // _originalFile and the rename table keep the journal's.
        const QString adjusted = _phase->adjustRenamedPath(source, SyncFileItem::Up);
        _phase->_serverRenames[source] = tuple._target;
        item->_modtime = base._modtime;
        item->_inode = base._inode;
        item->_instruction = REZOD_INSTRUCTION_RENAME;
        item->_direction = SyncFileItem::Down;
        item->_renameTarget = tuple._target;
        item->_file = adjusted;
        item->_originalFile = source;
        tuple._original = source;
        tuple._local = adjusted;
        qCInfo(lcDisco) << "Rename detected (down) " << item->_file << " -> " << item->_renameTarget;
    };

    // The journal may hand over several rows, and the callback cannot stop it. Once done is set,
    // the remaining rows return at once. async tells the code after the query that a server reply
    // will finish the job.
    bool done = false;
    bool async = false;
    const auto candidate = [&](const SyncJournalFileRecord &base) {
        if (done || !base.isValid())
            return;
        if (base._type == ItemTypeVirtualFileDehydration) {
            done = true;
            return;
        }
        if (base._type == ItemTypeVirtualFileDownload) {
            // The search ends with the instruction still set to new. The type is carried over so
            // that postProcessServerNew, which turns plain files into placeholders, leaves this
            // one to be downloaded.
            item->_type = ItemTypeVirtualFileDownload;
            done = true;
            return;
        }
        if (base.isDirectory() != item->isDirectory()) {
            qCInfo(lcDisco) << "file types different, not a rename";
            done = true;
            return;
        }
        // Time and size must match for files, because moving the local file would otherwise pass
        // old content off as the new version. Folders are not held to this, as their children are
        // compared one by one.
        if (!serverEntry.isDirectory
            && (base._modtime != serverEntry.modtime || base._fileSize != serverEntry.size)) {
            qCInfo(lcDisco) << "file metadata different, forcing a download of the new file";
            done = true;
            return;
        }
        const QString source = base.path();
        // done stays false here, as it does for a local source that is missing or changed: another
        // row with the same id may still be the true source.
        if (_phase->isRenamed(source)) {
            qCInfo(lcDisco) << "folder already has a rename entry, skipping";
            return;
        }
        if (_phase->deletionAlreadyPlanned(source)) {
            qCInfo(lcDisco) << "content of" << source << "is already planned as deleted, not a rename";
            done = true;
            return;
        }
        if (!base._e2eMangledName.isEmpty()) {
            qCWarning(lcDisco) << "Encrypted file can not rename";
            done = true;
            return;
        }

        // The local source must still be what the journal knows, or moving it would move
        // content the server never had.
        const QString adjustedSource = _phase->adjustRenamedPath(source, SyncFileItem::Up);
        const QString localSource = _phase->_localRoot + adjustedSource;
        if (!serverEntry.isDirectory) {
            rezod_file_stat_t stat;
            // The disk is read directly, because the source may lie in a directory that this job
            // has not listed.
            if (rezod_vio_local_stat(localSource, &stat, true) != 0) {
                qCInfo(lcDisco) << "Local file does not exist anymore." << adjustedSource;
                return;
            }
            if (stat.modtime != base._modtime || stat.size != base._fileSize
                || stat.type == ItemTypeDirectory) {
                qCInfo(lcDisco) << "File has changed locally, not a rename." << source;
                return;
            }
        } else if (!QFileInfo(localSource).isDir()) {
            qCInfo(lcDisco) << "Local directory does not exist anymore." << adjustedSource;
            return;
        }

        // Moving a placeholder leaves it a placeholder, so the plain file type set from the server
        // entry is replaced.
        if (base._type == ItemTypeVirtualFile)
            item->_type = ItemTypeVirtualFile;

        // A planned deletion shows that the source was already found missing on the server. It has
        // to be cancelled, or the file would be deleted instead of moved, and no request is
        // needed.
        if (_phase->findAndCancelDeletedJob(source).first) {
            renameStep(path, base);
            done = true;
            return;
        }

        // The source must be gone on the server for the entry to be the same one moved.
        ++_pendingSteps;
        auto *job = new RequestEtagJob(_phase->_account, _phase->_remoteRoot + source, this);
        // Everything is captured by value, because the references passed in are no longer valid
        // when the reply arrives. The handler is mutable since renameStep writes to its copy of
        // the path.
        connect(job, &RequestEtagJob::finishedWithResult, this,
            [this, item, path, localEntry, serverEntry, dbEntry, base, source, renameStep](
                const HttpResult<QByteArray> &etag) mutable {
                --_pendingSteps;
                scheduleMoreJobsSoon();
                // Only a 404 proves that the source is gone. An etag means that it still exists
                // and this entry is a copy, while any other error leaves the question open. The
                // rename table is checked again because another entry may have claimed the source
                // during the wait.
                if (etag || etag.error().code != 404 || _phase->isRenamed(source)) {
                    postProcessServerNew(item, path, localEntry, serverEntry, dbEntry);
                    return;
                }
                // A deletion of the source may have been planned while the request was under way,
                // so it is cancelled before the rename takes its place.
                _phase->findAndCancelDeletedJob(source);
                renameStep(path, base);
                processFileFinalize(item, path, localEntry, serverEntry, dbEntry, item->isDirectory(),
                    NormalQuery, _serverMode);
            });
        job->start();
        done = true;
        async = true;
    };

    if (!_phase->_journalDb->getFileRecordsByFileId(serverEntry.fileId, candidate)) {
        dbError();
        return;
    }
    // The reply handler now owns the item's further course. Going on here would process the entry
    // twice.
    if (async)
        return;
    // An instruction still set to new means that no row was accepted. Otherwise renameStep has
    // altered both item and path, and the local analysis continues with the source's place.
    if (item->_instruction == REZOD_INSTRUCTION_NEW) {
        postProcessServerNew(item, path, localEntry, serverEntry, dbEntry);
        return;
    }
    processFileAnalyzeLocalInfo(item, path, localEntry, serverEntry, dbEntry, _serverMode);
}

// Prepares an entry accepted as new for the local analysis. Folders must first pass the selective
// sync check, whose answer comes through a callback; files may become placeholders instead of
// downloads.
void ProcessDirectoryJob::postProcessServerNew(const SyncFileItemPtr &item, PathTuple &path,
    const LocalInfo &localEntry, const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry)
{
    const SyncOptions &options = _phase->_runOptions;
    if (item->isDirectory()) {
        // Only the Windows Cloud Files mode has placeholder folders. They are used if nothing is
        // on disk yet, the directory is not pinned to stay local, and the folder is neither
        // excluded nor encrypted.
        if (!localEntry.isValid() && options._vfs && options._vfs->mode() == Vfs::WindowsCfApi
            && _dirPinState != PinState::AlwaysLocal && !FileSystem::isExcludeFile(item->_file)
            && item->_e2eEncryptionStatus == EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted) {
            item->_type = ItemTypeVirtualDirectory;
        }
        ++_pendingSteps;
        _phase->checkSelectiveSyncNewFolder(path._server, serverEntry.remotePerm,
            [this, item, path, localEntry, serverEntry, dbEntry](bool heldBack) {
                // The count is taken back before anything else, for held-back folders too, or the
                // directory job would wait for this step forever. A folder that is held back gets
                // no further analysis here.
                --_pendingSteps;
                if (!heldBack)
                    processFileAnalyzeLocalInfo(item, path, localEntry, serverEntry, dbEntry, _serverMode);
                scheduleMoreJobsSoon();
            });
        return;
    }

    // The test for the plain file type leaves out files whose download was requested, which
    // detectServerRename has marked with their own type.
    if (!localEntry.isValid() && isVfsOn(options) && _dirPinState != PinState::AlwaysLocal
        && !FileSystem::isExcludeFile(item->_file) && item->_type == ItemTypeFile) {
        item->_type = ItemTypeVirtualFile;
        if (isVfsWithSuffix())
            addVirtualFileSuffix(path._original);
    }
    if (isVfsOn(options) && !item->_encryptedFileName.isEmpty())
        item->_size = serverEntry.size - e2eeTagSize;
    processFileAnalyzeLocalInfo(item, path, localEntry, serverEntry, dbEntry, _serverMode);
}

} // namespace HVC
