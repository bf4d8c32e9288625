// The last steps of every discovered item: both sides changed, the server's permissions, pin
// states, and the item either emitted or turned into a child directory job.
#include "discovery.h"

#include "account.h"
#include "capabilities.h"
#include "checksums.h"
#include "clientsideencryption.h"
#include "discoveryphase.h"
#include "syncjournaldb.h"
#include "vfs.h"

#include <QDateTime>
#include <QFileInfo>

namespace HVC {

namespace {

    // A file waiting for dehydration is not included, since it still has its contents; code that
    // means it as well tests for it separately.
    bool isVirtualType(ItemType type)
    {
        return type == ItemTypeVirtualFile || type == ItemTypeVirtualFileDownload;
    }

    bool isEncrypted(const SyncFileItem &item)
    {
        return item._e2eEncryptionStatus != EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    }

} // namespace

// Returns true when the item's checksum header is settled and false when no checksum could be
// computed, in which case the header keeps its former value. A caller must therefore look at the
// result before it trusts the header.
bool computeLocalChecksum(const QByteArray &header, const QString &root, const QString &path,
    const LocalInfo &entry, const SyncFileItemPtr &item)
{
    // The algorithm comes from the given header, so that the new checksum can be compared with the
    // old one.
    const QByteArray type = parseChecksumHeaderType(header);
    if (type.isEmpty())
        return false;
    bool otherFile = false;
    // Device and inode name the file the listing saw; otherFile reports that another one now lies
    // under the path.
    const QByteArray checksum = ComputeChecksum::computeNowBelow(
        root, QFile::encodeName(path), type, entry.device, entry.inode, &otherFile);
    if (otherFile) {
        // Its bytes say nothing about the file the listing saw: it counts as changed.
        item->_checksumHeader.clear();
        // True with an empty header is intended: it differs from a stored checksum, so the
        // comparison finds a change.
        return true;
    }
    if (checksum.isEmpty())
        return false;
    item->_checksumHeader = makeChecksumHeader(type, checksum);
    return true;
}

// Decides the item's instruction when both sides changed. The evidence is taken from strong to
// weak: two directories never conflict, a server checksum is compared with our own unconfirmed
// upload, and size and time count only where the server sent no checksum. What remains is a
// conflict.
void ProcessDirectoryJob::processFileConflict(const SyncFileItemPtr &item, PathTuple path,
    const LocalInfo &localEntry, const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry)
{
    // The local side goes into the _previous fields, where it stays available beside the server's
    // values.
    item->_previousSize = localEntry.size;
    item->_previousModtime = localEntry.modtime;
    // The file seen here and no other is what a shortcut may later take as already right.
    if (!localEntry.isDirectory) {
        item->_inode = localEntry.inode;
        item->_device = localEntry.device;
    }

    if (serverEntry.isDirectory && localEntry.isDirectory) {
        // Two directories of one path never conflict; their entries are compared one by one.
        item->_instruction = REZOD_INSTRUCTION_UPDATE_METADATA;
        return;
    }

    // Set before the outcome is known, because the journal row written further down takes its type
    // from the item.
    if (isVirtualType(dbEntry._type) || localEntry.isVirtualFile)
        item->_type = ItemTypeVirtualFileDownload;

    if (serverEntry.checksumHeader.isEmpty()) {
        // An upload of this file that was never confirmed leaves its row: the server's file of its
        // size and time may then be another writer's, which only the bytes tell apart.
        const bool uploadUnconfirmed = _phase->_journalDb->getUploadInfo(path._original).valid;
        // Size and time must agree on both sides, and a journal row must not contradict them. With
        // 120 bytes and time 1000 on both sides and no row, only metadata is updated; a row with
        // time 900 makes the same pair a conflict.
        const bool same = !uploadUnconfirmed && serverEntry.size == localEntry.size
            && serverEntry.modtime == localEntry.modtime
            && (!dbEntry.isValid() || dbEntry._modtime == serverEntry.modtime);
        if (same) {
            item->_instruction = REZOD_INSTRUCTION_UPDATE_METADATA;
            item->_direction = SyncFileItem::Down;
        } else {
            item->_instruction = REZOD_INSTRUCTION_CONFLICT;
            item->_direction = SyncFileItem::None;
        }
        qCDebug(lcDisco) << "REZOD_INSTRUCTION_CONFLICT: File" << item->_file
                         << "if (serverEntry.checksumHeader.isEmpty())"
                         << "serverEntry.size:" << serverEntry.size << "localEntry.size:" << localEntry.size
                         << "serverEntry.modtime:" << serverEntry.modtime
                         << "localEntry.modtime:" << localEntry.modtime;
        return;
    }

    qCDebug(lcDisco) << "REZOD_INSTRUCTION_CONFLICT: File" << item->_file
                     << "if (!serverEntry.checksumHeader.isEmpty())"
                     << "REZOD_INSTRUCTION_CONFLICT: serverEntry.size:" << serverEntry.size
                     << "localEntry.size:" << localEntry.size << "serverEntry.modtime:" << serverEntry.modtime
                     << "localEntry.modtime:" << localEntry.modtime;
    // The row of an unfinished upload keeps the checksum, size and time of what was sent. Say it
    // holds 50 bytes at time 1000: a local file with just these values needs nothing, while one of
    // 60 bytes at 1010 was edited since and is uploaded again.
    const SyncJournalDb::UploadInfo up = _phase->_journalDb->getUploadInfo(path._original);
    // A folder here now is no later change of that upload: it conflicts with the server's file.
    if (up.valid && checksumHeadersEqual(up.contentChecksum, serverEntry.checksumHeader)
        && !localEntry.isDirectory) {
        // The server already holds an upload of ours; only a later local change is uploaded.
        item->_instruction = up.size == localEntry.size && up.modtime == localEntry.modtime
            ? REZOD_INSTRUCTION_NONE
            : REZOD_INSTRUCTION_SYNC;
        item->_direction = SyncFileItem::Up;
        qCDebug(lcDisco) << "REZOD_INSTRUCTION_SYNC: File" << item->_file
                         << "if (up._valid && up._contentChecksum == serverEntry.checksumHeader)";
        qCDebug(lcDisco) << "REZOD_INSTRUCTION_SYNC: up._valid:" << up.valid
                         << "up._contentChecksum:" << up.contentChecksum
                         << "serverEntry.checksumHeader:" << serverEntry.checksumHeader;

        SyncJournalFileRecord record;
        // A result of true means that the query worked, not that a row exists; the path is
        // therefore set anew before the record is written.
        if (_phase->_journalDb->getFileRecord(path._original, &record)) {
            record._path = path._original.toUtf8();
            record._etag = serverEntry.etag;
            record._fileId = serverEntry.fileId;
            // Time and size are the server's and not those of the local file, so an edit made
            // after the upload still differs from the row and is not lost from view.
            record._modtime = serverEntry.modtime;
            record._type = item->_type;
            record._fileSize = serverEntry.size;
            // No row before (a run killed after the upload) has no inode yet either.
            record._inode = localEntry.inode;
            record._remotePerm = serverEntry.remotePerm;
            record._checksumHeader = serverEntry.checksumHeader;
            record._isShared =
                serverEntry.remotePerm.testPermission(RemotePermissions::IsShared) || serverEntry.sharedByMe;
            record._sharedByMe = serverEntry.sharedByMe;
            record._lastShareStateFetchedTimestamp = QDateTime::currentMSecsSinceEpoch();
            const Result<void, QString> written = _phase->_journalDb->setFileRecord(record);
            // A failed write is only logged. The instruction chosen above stays, and the journal
            // keeps what it had.
            if (!written)
                qCWarning(lcDisco) << "Error when setting the file record to the database" << record._path
                                   << written.error();
        }
        return;
    }

    // Equal size and time are no help on this branch: the server sent a checksum, and no upload of
    // ours accounts for it.
    item->_instruction = REZOD_INSTRUCTION_CONFLICT;
    item->_direction = SyncFileItem::None;
    qCDebug(lcDisco) << "REZOD_INSTRUCTION_SYNC: File" << item->_file
                     << "if (!up._valid && up._contentChecksum != serverEntry.checksumHeader)"
                     << "up._valid:" << up.valid << "up._contentChecksum:" << up.contentChecksum;
}

// Puts the finishing touches to an item whose instruction is already chosen, then emits it or
// hands it to a child job. The order matters: virtual-file and rename adjustments come first, then
// the certificate check, and the permission check last, because it judges the final instruction
// and direction and may still reverse them.
void ProcessDirectoryJob::processFileFinalize(const SyncFileItemPtr &item, PathTuple path,
    const LocalInfo &localEntry, const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry,
    bool recurse, QueryMode childLocalMode, QueryMode childServerMode)
{
    // Leaves before any job is created, so the contents of such a folder are not visited either.
    if (isEncrypted(*item) && !_phase->_account->capabilities().clientSideEncryptionAvailable()) {
        item->_instruction = REZOD_INSTRUCTION_IGNORE;
        item->_direction = SyncFileItem::None;
        emit _phase->itemDiscovered(item);
        return;
    }

    const QSharedPointer<Vfs> &vfs = _phase->_runOptions._vfs;
    if (isVfsWithSuffix()) {
        const QString suffix = vfs->fileSuffix();
        // path is a copy, so the longer target affects only this call and the child job made from
        // it. For a rename the suffix belongs to the new name, and _file must go on naming the old
        // one.
        if (item->_type == ItemTypeVirtualFile) {
            path._target += suffix;
            if (item->_instruction == REZOD_INSTRUCTION_RENAME)
                item->_renameTarget += suffix;
            else
                item->_file += suffix;
        }
        // Dehydrating replaces "a.txt" by the same name plus suffix, which is expressed as a
        // rename target. A target that is already set by a real rename is left alone.
        if (item->_type == ItemTypeVirtualFileDehydration && item->_instruction == REZOD_INSTRUCTION_SYNC
            && item->_renameTarget.isEmpty()) {
            item->_renameTarget = item->_file + suffix;
        }
    }

    // The placeholder is examined last, so the disk is asked only for items that otherwise need
    // nothing. It is looked up under _local, the name the file has on disk at this moment.
    if (vfs && vfs->mode() != Vfs::Off && (item->_type == ItemTypeFile || item->_type == ItemTypeDirectory)
        && item->_instruction == REZOD_INSTRUCTION_NONE
        && !vfs->isPlaceHolderInSync(_phase->_localRoot + path._local)) {
        item->_instruction = REZOD_INSTRUCTION_UPDATE_VFS_METADATA;
    }

    // With virtual files switched off, a journal row that still has a virtual type is turned back
    // into that of an ordinary file.
    if (item->_instruction == REZOD_INSTRUCTION_NONE && !item->isDirectory() && vfs && vfs->mode() == Vfs::Off
        && (isVirtualType(item->_type) || item->_type == ItemTypeVirtualFileDehydration)) {
        item->_instruction = REZOD_INSTRUCTION_UPDATE_METADATA;
        item->_direction = SyncFileItem::Down;
        item->_type = ItemTypeFile;
    }

    // The two paths differ when a folder above was renamed: "A/x.txt" has the target "B/x.txt"
    // after A became B. An item with nothing else to do then becomes a rename in its folder's
    // direction; one with real work, such as an upload, keeps its instruction.
    if (path._original != path._target
        && (item->_instruction == REZOD_INSTRUCTION_NONE
            || item->_instruction == REZOD_INSTRUCTION_UPDATE_METADATA
            || item->_instruction == REZOD_INSTRUCTION_UPDATE_VFS_METADATA)) {
        if (!_dirItem || _dirItem->_instruction != REZOD_INSTRUCTION_RENAME) {
            qCCritical(lcDisco) << "_dirItem && _dirItem->_instruction == REZOD_INSTRUCTION_RENAME"
                                << item->_file;
        } else {
            // The direction tells which side made the rename: Down means the server did, so the
            // pair goes into the map for that side.
            if (_dirItem->_direction == SyncFileItem::Down)
                _phase->_serverRenames.insert(path._original, path._target);
            else
                _phase->_localRenames.insert(path._original, path._target);
            item->_instruction = REZOD_INSTRUCTION_RENAME;
            item->_renameTarget = path._target;
            item->_direction = _dirItem->_direction;
        }
    }

    // Only log lines read the summary: for the many items that need nothing it is not written,
    // and only a removal keeps it, for the permanent log line of the deletion (about 2 KiB an
    // item, which a run of many new files would hold until its end).
    const bool needsNothing = item->_instruction == REZOD_INSTRUCTION_NONE;
    const bool logged = needsNothing ? lcDisco().isDebugEnabled() : lcDisco().isInfoEnabled();
    if (logged || item->_instruction == REZOD_INSTRUCTION_REMOVE) {
        QString summary = discoverySummary(path, localEntry, serverEntry, dbEntry);
        if (needsNothing)
            qCDebug(lcDisco).noquote() << summary;
        else
            qCInfo(lcDisco).noquote() << summary;
        if (item->_instruction == REZOD_INSTRUCTION_REMOVE) {
            // The text is kept with the item until the run ends, so its spare capacity is given
            // back first.
            summary.squeeze();
            item->_discoveryResult = std::move(summary);
        }
    }
    if (needsNothing)
        qCDebug(lcDisco) << "discovered" << item->_file << item->_instruction << item->_direction
                         << item->_type;
    else
        qCInfo(lcDisco) << "discovered" << item->_file << item->_instruction << item->_direction
                        << item->_type;

    // Stands before the test for a removal on purpose: a deletion refused here has become an error
    // and is not queued as a deletion below.
    if (item->_direction == SyncFileItem::Up && isEncrypted(*item)) {
        ClientSideEncryption *encryption = _phase->_account->e2e();
        if (!encryption || !encryption->canEncrypt()) {
            item->_instruction = REZOD_INSTRUCTION_ERROR;
            item->_errorString =
                tr("Cannot modify encrypted item because the selected certificate is not valid.");
            item->_status = SyncFileItem::NormalError;
        }
    }

    // A directory has no contents of its own to transfer, so a change to it comes down to its
    // metadata.
    if (item->isDirectory() && item->_instruction == REZOD_INSTRUCTION_SYNC)
        item->_instruction = REZOD_INSTRUCTION_UPDATE_METADATA;
    // Must be read before checkPermissions(), which can turn a removal into a restoration. The
    // item is then still entered among the deleted ones below, although its instruction is no
    // longer a removal.
    const bool removed = item->_instruction == REZOD_INSTRUCTION_REMOVE;
    const bool allowed = checkPermissions(item);

    bool doRecurse = recurse;
    if (item->_type == ItemTypeVirtualDirectory) {
        qCDebug(lcDisco) << "do not recurse inside a virtual folder" << item->_file;
        doRecurse = false;
    } else if (!allowed) {
        // A folder that may not be created on the server has no place for its contents, so they
        // are not visited.
        doRecurse = false;
    } else if (item->_isRestoration && item->isDirectory()) {
        // Overrides the caller's wish not to descend, because a restored folder has to get its
        // contents back as well.
        doRecurse = true;
    }

    if (!doRecurse) {
        if (removed || (item->_type == ItemTypeVirtualFile && item->_instruction == REZOD_INSTRUCTION_NEW))
            _phase->_deletedItemsByPath.insert(path._original, item);
        emit _phase->itemDiscovered(item);
        return;
    }

    // A tree about to be deleted locally is read from disk whatever the local scope says, so
    // that nothing in it is deleted unseen.
    const bool readTreeBeforeDeletion = removed && item->_direction == SyncFileItem::Down
        && QFileInfo(_phase->_localRoot + path._local).isDir();
    if (item->_instruction == REZOD_INSTRUCTION_TYPE_CHANGE && !item->isDirectory())
        _phase->_typeChangesToFiles.insert(item->_file, item);
    // Nothing is below a file on the server. Inside an encrypted folder its listing would pass
    // for one of an encrypted folder without a document, and stop the whole folder.
    if (_underEncryption && serverEntry.isValid() && !serverEntry.isDirectory)
        childServerMode = ParentDontExist;
    // A tree about to be deleted on the server is listed there whatever its ETag says: what
    // this client never syncs (an excluded name) keeps the folder instead of going with it.
    const bool listServerBeforeDeletion = removed && item->_direction == SyncFileItem::Up;
    // From here on the item travels with the job and is not emitted in this method.
    auto *job = new ProcessDirectoryJob(path, item, readTreeBeforeDeletion ? NormalQuery : childLocalMode,
        listServerBeforeDeletion ? NormalQuery : childServerMode, _lastSyncTime, this);
    job->_forceLocalRead = readTreeBeforeDeletion;
    // The mark is handed down: once a folder is encrypted, each job below it counts as inside the
    // encrypted tree, whatever its own item says.
    job->setInsideEncryptedTree(_underEncryption || isEncrypted(*item));
    if (removed) {
        // Held until the main tree is done, so a rename found later can still cancel it.
        job->setParent(_phase);
        _phase->_deletedItemsByPath.insert(path._original, item);
        // Queued and not added to _waitingChildren, so this directory does not wait for it to
        // finish.
        _phase->enqueueDirectoryToDelete(path._original, job);
    } else {
        connect(job, &ProcessDirectoryJob::finished, this, &ProcessDirectoryJob::subJobFinished);
        _waitingChildren.push_back(job);
    }
}

RemotePermissions ProcessDirectoryJob::destinationPermissions() const
{
    // Changing type, the entry on the server is not this folder: its permissions are a file's.
    if (_dirItem && _dirItem->_instruction == REZOD_INSTRUCTION_TYPE_CHANGE)
        return {};
    // Permissions stored in this job go before those of the directory's item, which serve as a
    // fallback. A null result means unknown, and the checks that use it then allow the operation.
    if (!_ownPermissions.isNull())
        return _ownPermissions;
    if (_dirItem)
        return _dirItem->_remotePerm;
    return _ownPermissions;
}

// Returns false when the caller must not descend. That is not the same as a refusal: a removal
// turned into a restoration returns true, so that a folder's contents are visited and come back
// too.
bool ProcessDirectoryJob::checkPermissions(const SyncFileItemPtr &item)
{
    if (item->_direction != SyncFileItem::Up)
        return true;

    switch (item->_instruction) {
    case REZOD_INSTRUCTION_TYPE_CHANGE:
    case REZOD_INSTRUCTION_NEW: {
        // A new entry has no permissions of its own on the server yet, so those of the folder that
        // receives it decide.
        const RemotePermissions perms = destinationPermissions();
        if (perms.isNull())
            return true;
        if (item->isDirectory() && !perms.testPermission(RemotePermissions::CanAddSubDirectories)) {
            qCWarning(lcDisco)
                << "checkForPermission: Not allowed because you don't have permission to add subfolders to that folder:"
                << item->_file;
            item->_instruction = REZOD_INSTRUCTION_IGNORE;
            item->_errorString =
                tr("Not allowed because you don't have permission to add subfolders to that folder");
            // This signal comes in addition to the ordinary one: after false the caller still
            // emits the item, now as ignored.
            emit _phase->remnantReadOnlyFolderDiscovered(item);
            return false;
        }
        if (!item->isDirectory() && !perms.testPermission(RemotePermissions::CanAddFile)) {
            qCWarning(lcDisco)
                << "checkForPermission: Not allowed because you don't have permission to add files in that folder:"
                << item->_file;
            item->_instruction = REZOD_INSTRUCTION_IGNORE;
            item->_errorString =
                tr("Not allowed because you don't have permission to add files in that folder");
            emit _phase->remnantReadOnlyFolderDiscovered(item);
            return false;
        }
        return true;
    }
    case REZOD_INSTRUCTION_SYNC:
        if (!item->_remotePerm.isNull() && !item->_remotePerm.testPermission(RemotePermissions::CanWrite)) {
            // The local edit is kept as a conflict copy; the server's version comes back.
            item->_instruction = REZOD_INSTRUCTION_CONFLICT;
            item->_errorString =
                tr("Not allowed to upload this file because it is read-only on the server, restoring");
            item->_direction = SyncFileItem::Down;
            item->_isRestoration = true;
            qCWarning(lcDisco) << "checkForPermission: RESTORING" << item->_file << item->_errorString;
            // The direction has turned round, so the size and time of the item must now describe
            // the server's version, and the _previous fields the local edit.
            std::swap(item->_size, item->_previousSize);
            std::swap(item->_modtime, item->_previousModtime);
            return false;
        }
        return true;
    case REZOD_INSTRUCTION_REMOVE: {
        // The slash makes the comparison end at a name's border: "docs/" is a prefix of
        // "docs/old/" but not of "docs2/".
        const QString key = item->_file + QLatin1Char('/');
        // upperBound() gives the first key greater than ours, so the entry before it is the
        // nearest one not greater. For "docs/old/" and a stored key "docs/", stepping back lands
        // on "docs/", which is a prefix, and the deletion becomes a download.
        auto blocked = _phase->_blockedDeletePrefixes.upperBound(key);
        if (blocked != _phase->_blockedDeletePrefixes.begin()) {
            --blocked;
            if (key.startsWith(blocked.key())) {
                item->_instruction = REZOD_INSTRUCTION_NEW;
                item->_direction = SyncFileItem::Down;
                item->_isRestoration = true;
                item->_errorString = tr("Moved to invalid target, restoring");
                qCWarning(lcDisco) << "checkForPermission: RESTORING" << item->_file << item->_errorString;
                return true;
            }
        }
        // Unknown permissions let the removal pass. Otherwise an entry comes back if it may not be
        // deleted, or if a folder above it is being restored and would be incomplete without it.
        if (!item->_remotePerm.isNull()
            && (!item->_remotePerm.testPermission(RemotePermissions::CanDelete)
                || isAnyParentBeingRestored(item->_file))) {
            item->_instruction = REZOD_INSTRUCTION_NEW;
            item->_direction = SyncFileItem::Down;
            item->_isRestoration = true;
            item->_errorString = tr("Not allowed to remove, restoring");
            qCWarning(lcDisco) << "checkForPermission: RESTORING" << item->_file << item->_errorString;
        }
        return true;
    }
    default:
        return true;
    }
}

// Answers separately for the source and the target of a move. Renaming "docs/a.txt" within docs
// asks for CanRename on the file and nothing of the folder; bringing it in from elsewhere asks for
// CanMove on the file and the right to add entries here.
ProcessDirectoryJob::MoveCheck ProcessDirectoryJob::checkMovePermissions(
    RemotePermissions sourcePerms, const QString &movedPath, bool isDirectory) const
{
    MoveCheck check;
    const bool sameDirRename = isRename(movedPath);
    const RemotePermissions destination = destinationPermissions();
    // Kept apart from targetAllowed, which a rename within the folder makes true even where
    // creating an entry is forbidden.
    check.targetCreateAllowed = destination.isNull()
        || destination.testPermission(
            isDirectory ? RemotePermissions::CanAddSubDirectories : RemotePermissions::CanAddFile);
    check.targetAllowed = sameDirRename || check.targetCreateAllowed;
    check.sourceAllowed = sourcePerms.isNull()
        || sourcePerms.testPermission(
            sameDirRename ? RemotePermissions::CanRename : RemotePermissions::CanMove);
    return check;
}

bool ProcessDirectoryJob::isAnyParentBeingRestored(const QString &file) const
{
    for (const QString &directory : std::as_const(_phase->_restoringDirectories)) {
        // The added slash keeps "docs" from counting as a parent of "docs2/a.txt"; a restored
        // directory is not its own parent either.
        if (file.startsWith(directory + QLatin1Char('/'))) {
            qCWarning(lcDisco) << "File" << file << " is within the tree that's being restored" << directory;
            return true;
        }
    }
    return false;
}

bool ProcessDirectoryJob::isRename(const QString &path) const
{
    // The source lay directly in this directory (for the root: it has no "/" at all).
    const QString &directory = _dirPath._original;
    if (directory.isEmpty())
        return !path.contains(QLatin1Char('/'));
    // The last slash must be the one right after the directory. For "a/b", of length 3,
    // "a/b/c.txt" has its last slash at 3 and matches, while "a/b/c/d.txt" has it at 5 and does
    // not.
    return path.startsWith(directory + QLatin1Char('/'))
        && path.lastIndexOf(QLatin1Char('/')) == directory.size();
}

// Expresses a pin state as a change of the record's type, so that later steps see a pending
// download or dehydration. Only the record in memory is altered; the journal is not written here.
void ProcessDirectoryJob::setupDbPinStateActions(SyncJournalFileRecord &record)
{
    if (!isVfsWithSuffix())
        return;
    // The raw state is the path's own one. If there is none, or it says Inherited, the state of
    // this directory applies.
    Optional<PinState> pin = _phase->_journalDb->internalPinStates().rawForPath(record._path);
    PinState state = _dirPinState;
    if (pin && *pin != PinState::Inherited)
        state = *pin;
    // Only a contradiction changes the type: a full file pinned OnlineOnly is to be dehydrated,
    // and a virtual one pinned AlwaysLocal is to be downloaded. Other combinations stay as they
    // are.
    if (record._type == ItemTypeFile && state == PinState::OnlineOnly)
        record._type = ItemTypeVirtualFileDehydration;
    else if (record._type == ItemTypeVirtualFile && state == PinState::AlwaysLocal)
        record._type = ItemTypeVirtualFileDownload;
}

} // namespace HVC
