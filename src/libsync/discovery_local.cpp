// The directory job's local-side analysis: local creations, changes and deletions, renames
// found by inode, stale journal rows, and the checks every item passes before it is finalised.
#include "discovery.h"

#include "account.h"
#include "capabilities.h"
#include "davnamespaces.h"
#include "discoveryphase.h"
#include "filesystem.h"
#include "filesystembase.h"
#include "propfindjob.h"
#include "requestetagjob.h"
#include "syncjournaldb.h"
#include "utility.h"
#include "vfs.h"

#include <QFile>
#include <QNetworkReply>
#include <QMimeDatabase>

#include <sys/stat.h>

namespace HVC {

namespace {

    // Modification times outside (0, 2^32 - 1) are taken for invalid.
    constexpr qint64 invalidModtimeLimit = 4294967295LL;

    // A row of type ItemTypeVirtualFileDehydration does not count as virtual here, so callers that
    // must handle a pending dehydration test for that type separately.
    bool isVirtualType(ItemType type)
    {
        return type == ItemTypeVirtualFile || type == ItemTypeVirtualFileDownload;
    }

    // Both ends are excluded: 0 and -1 are invalid, 4294967294 still passes and 4294967295 is
    // invalid again.
    bool isInvalidModtime(qint64 modtime)
    {
        return modtime <= 0 || modtime >= invalidModtimeLimit;
    }

    // Whether a local folder holds at least one entry that the journal recorded in the folder found by
    // its inode, under the same name and inode, as a moved folder does. A new folder that got the
    // inode of one deleted just before holds none of them. A recorded folder without entries counts
    // as moved.
    bool carriesRecordedEntries(
        SyncJournalDb &journal, const SyncJournalFileRecord &base, const QString &localDir)
    {
        QList<QPair<QByteArray, quint64>> recorded;
        // Collects the recorded entries as pairs of bare name and inode, which are then looked up
        // on disk under the folder's new path.
        const bool listed =
            journal.listFilesInPath(base._path, [&recorded, &base](const SyncJournalFileRecord &r) {
                // Cuts the folder's path and the slash after it: with the base path "a/b", the
                // record "a/b/c.txt" loses four bytes and leaves "c.txt".
                recorded.append({r._path.mid(base._path.size() + 1), r._inode});
            });
        // A listing that failed is treated like an empty one. This check can veto a move only on
        // evidence that the recorded entries are not there.
        if (!listed || recorded.isEmpty())
            return true;
        const QByteArray dir = QFile::encodeName(localDir) + '/';
        for (const auto &[name, inode] : std::as_const(recorded)) {
            // lstat does not follow symbolic links, so a link is compared by its own inode and not
            // by its target's. One match is enough, since the user may have deleted or replaced
            // other entries after the move.
            struct stat st;
            if (::lstat(QByteArray(dir + name).constData(), &st) == 0 && quint64(st.st_ino) == inode)
                return true;
        }
        return false;
    }

} // namespace

// Settles what happens to one name once the server side has been judged; that verdict arrives in
// item->_instruction. There are three cases: nothing on disk, an entry with a journal row, and an
// entry without one. The usual way out is finalizeLocalAnalysis. A stale row, a conflict with a
// deleted parent and a known case clash return without it, and a new entry goes on to
// analyzeLocalRename, which finalises it there or after a server reply.
void ProcessDirectoryJob::processFileAnalyzeLocalInfo(const SyncFileItemPtr &item, PathTuple path,
    const LocalInfo &localEntry, const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry,
    QueryMode childServerMode)
{
    // With ParentNotChanged the journal stands in for the server's listing: a row means the server
    // still has the item. In the other modes a missing server entry really means that it is not
    // there.
    const bool noServerEntry = (_serverMode != ParentNotChanged && !serverEntry.isValid())
        || (_serverMode == ParentNotChanged && !dbEntry.isValid());
    // Nothing below a missing item can be on the server either, so the child job is told so. The
    // finalize lambda below captures by reference and passes on this changed value.
    if (noServerEntry)
        childServerMode = ParentDontExist;

    // Kept as a copy because item->_instruction is overwritten below, while the later tests still
    // need the server's verdict. serverChanged may be cleared on the way; this value stays.
    const SyncInstructions serverInstruction = item->_instruction;
    bool serverChanged = serverInstruction == REZOD_INSTRUCTION_NEW
        || serverInstruction == REZOD_INSTRUCTION_SYNC || serverInstruction == REZOD_INSTRUCTION_RENAME
        || serverInstruction == REZOD_INSTRUCTION_TYPE_CHANGE;
    const bool dbVirtual = isVirtualType(dbEntry._type);
    // If the local folder was not read, localEntry says nothing about the file, and the type in
    // the journal row answers instead.
    const bool localIsPlaceholder = localEntry.isVirtualFile || (_localMode == ParentNotChanged && dbVirtual);

    qCDebug(lcDisco) << "File" << item->_file << "- servermodified:" << serverChanged
                     << "noServerEntry:" << noServerEntry << "type:" << item->_type;

    item->_folderQuota = serverEntry.isValid() ? serverEntry.folderQuota : FolderQuota();

    // A placeholder only takes the new metadata; its content arrives when it is hydrated.
    if (serverInstruction != REZOD_INSTRUCTION_TYPE_CHANGE && serverChanged
        && item->_type != ItemTypeVirtualFileDownload && localIsPlaceholder) {
        item->_instruction = REZOD_INSTRUCTION_UPDATE_METADATA;
        item->_type = ItemTypeVirtualFile;
        // From here on the new server version no longer counts as a change. Otherwise a
        // placeholder without a row would go to processFileConflict further down, although it
        // holds no content that could conflict.
        serverChanged = false;
    }
    // Keeps an item virtual when its row is virtual and the disk shows no real file in its place.
    // A type change and a requested download keep the type they came with.
    if (dbVirtual && serverInstruction != REZOD_INSTRUCTION_TYPE_CHANGE
        && (!localEntry.isValid() || localEntry.isVirtualFile)
        && item->_type != ItemTypeVirtualFileDownload) {
        item->_type = ItemTypeVirtualFile;
    }
    if (serverChanged)
        _descendantChanged = true;

    const auto finalize = [&] {
        finalizeLocalAnalysis(item, path, localEntry, serverEntry, dbEntry, childServerMode);
    };

    if (!localEntry.isValid()) {
        // The local folder was not read, so a missing entry is no sign of a deletion. The row
        // shows that the file was there at the last sync, and just the server's side can ask for
        // something here.
        if (_localMode == ParentNotChanged && dbEntry.isValid()) {
            if (noServerEntry) {
                qCInfo(lcDisco) << "File" << item->_file
                                << "is not anymore on server. Going to delete it locally.";
                item->_instruction = REZOD_INSTRUCTION_REMOVE;
                item->_direction = SyncFileItem::Down;
            } else if (dbEntry._type == ItemTypeVirtualFileDehydration) {
                // A dehydration noted in the journal is still to be carried out, even when neither
                // side has changed.
                item->_direction = SyncFileItem::Down;
                item->_instruction = REZOD_INSTRUCTION_SYNC;
                item->_type = ItemTypeVirtualFileDehydration;
            }
            finalize();
            return;
        }
        if (!noServerEntry) {
            // The file is gone from disk, so its MIME type can come from the extension alone. The
            // video half of a live photo is fetched again instead of being deleted on the server.
            const bool liveVideo = dbEntry._isLivePhoto
                && QMimeDatabase()
                       .mimeTypeForFile(item->_file, QMimeDatabase::MatchExtension)
                       .inherits(QStringLiteral("video/quicktime"));
            if (liveVideo) {
                qCInfo(lcDisco) << "Live photo video file deletion detected, redownloading" << item->_file;
                item->_direction = SyncFileItem::Down;
                item->_instruction = REZOD_INSTRUCTION_SYNC;
            } else if (!serverChanged && !dbEntry._serverHasIgnoredFiles && dbEntry.isValid()) {
                // Deleted locally; only what was synced before may be deleted on the server.
                item->_instruction = REZOD_INSTRUCTION_REMOVE;
                // Without a valid row, with a change on the server, or with _serverHasIgnoredFiles
                // set, this branch is not taken. The server's instruction then stands, so a file
                // deleted here but changed there comes back instead of being deleted on the
                // server.
                item->_direction = SyncFileItem::Up;
            }
            finalize();
            return;
        }
        qCInfo(lcDisco) << "Stale DB entry (missing local/server entries)"
                        << " path=" << path._original << " db_etag=" << dbEntry._etag
                        << " db_inode=" << dbEntry._inode;
        // The row is remembered by inode before it is deleted, because a lookup by inode in the
        // journal cannot find it afterwards. Rows with inode 0 are left out, as they would all
        // share one key.
        if (dbEntry._type == ItemTypeFile && dbEntry._inode != 0)
            _phase->_staleFileRows.insert(dbEntry._inode, dbEntry);
        if (!_phase->_journalDb->deleteFileRecord(path._original, true)) {
            emit _phase->fatalError(
                tr("Error while deleting file record %1 from the database").arg(path._original),
                ErrorCategory::GenericError);
            qCWarning(lcDisco) << "Failed to delete a file record from the local DB" << path._original;
        }
        // There is nothing to finalise: the name exists on neither side, and dropping its row was
        // all there was to do.
        return;
    }

    if (dbEntry.isValid()) {
        // Inode and device come from the disk here for downloads and metadata updates too.
        // finalizeLocalAnalysis sets them only for uploads of plain files.
        item->_inode = localEntry.inode;
        item->_device = localEntry.device;
        // True when a file stands where the row has a folder, or the other way round. Such an
        // entry skips the comparisons of time and size below, which mean nothing across the two
        // kinds.
        const bool typeChange = localEntry.isDirectory != dbEntry.isDirectory();

        if (!typeChange && localEntry.isVirtualFile) {
            if (noServerEntry) {
                item->_instruction = REZOD_INSTRUCTION_REMOVE;
                item->_direction = SyncFileItem::Down;
            } else if (!dbVirtual && isVfsWithSuffix()) {
                // The user gave a synced file the placeholder suffix, which asks for its content
                // to be dropped. That is granted only if time and size still match the row,
                // because then the server has the same content. With a row of time 1000 and size
                // 20, a file of time 1005 is ignored and keeps its data.
                if (dbEntry._modtime == localEntry.modtime && dbEntry._fileSize == localEntry.size) {
                    qCInfo(lcDisco) << "Base file was renamed to virtual file:" << item->_file;
                    item->_direction = SyncFileItem::Down;
                    item->_instruction = REZOD_INSTRUCTION_SYNC;
                    item->_type = ItemTypeVirtualFileDehydration;
                    addVirtualFileSuffix(item->_file);
                    // Copied after the suffix was added, so that both fields hold the same
                    // suffixed name.
                    item->_renameTarget = item->_file;
                } else {
                    qCInfo(lcDisco) << "Virtual file with non-virtual db entry, ignoring:" << item->_file;
                    item->_instruction = REZOD_INSTRUCTION_IGNORE;
                }
            }
            finalize();
            return;
        }

        // A folder counts as unchanged whatever its time and size, since its time moves whenever
        // an entry is added or removed. Its entries are compared one by one in the child job.
        const bool unchanged =
            (dbEntry._modtime == localEntry.modtime && dbEntry._fileSize == localEntry.size)
            || localEntry.isDirectory;
        if (!typeChange && unchanged) {
            const Vfs *vfs = _phase->_runOptions._vfs.data();
            if (noServerEntry) {
                // The server's deletion is applied to a real file only because the copy on disk
                // still matches the row. An edited file fails the test above and is uploaded again
                // as new further down.
                item->_instruction = REZOD_INSTRUCTION_REMOVE;
                item->_direction = SyncFileItem::Down;
            } else if (dbEntry._type == ItemTypeVirtualFileDehydration
                || localEntry.type == ItemTypeVirtualFileDehydration) {
                // Tested before serverChanged, so a pending dehydration wins over a new server
                // version: content about to be dropped need not be downloaded first.
                item->_direction = SyncFileItem::Down;
                item->_instruction = REZOD_INSTRUCTION_SYNC;
                item->_type = ItemTypeVirtualFileDehydration;
            } else if (serverChanged) {
                // The server's decision stands.
            } else if (localEntry.inode != dbEntry._inode
                || (localEntry.needsMetadata && item->_type == ItemTypeFile
                    && !FileSystem::isLnkFile(item->_file))
                || (vfs && _phase->_runOptions._vfs->needsMetadataUpdate(*item))) {
                // Content and time match the row, and only what is recorded about the file is out
                // of date, such as its inode. A file copied back with its old time gets here: the
                // same 1000 and 20 as in the row, but another inode. No data is transferred.
                item->_instruction = REZOD_INSTRUCTION_UPDATE_METADATA;
                item->_direction = SyncFileItem::Down;
            }
            finalize();
            return;
        }

        // Inode and time must match the row as well as the size being one byte. If the time
        // differs, this is not taken as a request and the file goes to processFileConflict below,
        // because its row is virtual.
        if (!typeChange && isVfsWithSuffix() && dbVirtual && localEntry.inode == dbEntry._inode
            && localEntry.modtime == dbEntry._modtime && localEntry.size == 1) {
            // A placeholder replaced in place by a one-byte file: a hydration request.
            item->_direction = SyncFileItem::Down;
            if (serverEntry.isValid()) {
                item->_instruction = REZOD_INSTRUCTION_SYNC;
                item->_type = ItemTypeVirtualFileDownload;
                // The single byte on disk is the size before the download.
                item->_previousSize = 1;
            } else {
                item->_instruction = REZOD_INSTRUCTION_REMOVE;
                item->_type = ItemTypeFile;
            }
            finalize();
            return;
        }

        // Either both sides changed, or a real file stands where a suffix placeholder was
        // recorded. In the second case the server's content was never compared with what is on
        // disk now, so a plain upload could overwrite it.
        if (serverChanged || (isVfsWithSuffix() && dbVirtual)) {
            processFileConflict(item, path, localEntry, serverEntry, dbEntry);
        } else if (typeChange) {
            item->_instruction = REZOD_INSTRUCTION_TYPE_CHANGE;
            item->_direction = SyncFileItem::Up;
            // The header belongs to the content known before and must not travel with what is on
            // disk now.
            item->_checksumHeader.clear();
            item->_size = localEntry.size;
            item->_modtime = localEntry.modtime;
            item->_type = localEntry.isDirectory ? ItemTypeDirectory : ItemTypeFile;
            _descendantChanged = true;
        } else if (dbEntry._modtime > 0 && isInvalidModtime(localEntry.modtime)
            && dbEntry._fileSize == localEntry.size) {
            // Same size but an unusable time is taken for a damaged time and not for an edit. With
            // 1700000000 in the row and 0 on disk, the item gets 1700000000 and goes Down as a
            // metadata update. If it kept the 0, finalizeLocalAnalysis would turn it into an
            // error.
            item->_instruction = REZOD_INSTRUCTION_UPDATE_METADATA;
            item->_direction = SyncFileItem::Down;
            item->_size = localEntry.size > 0 ? localEntry.size : dbEntry._fileSize;
            item->_modtime = dbEntry._modtime;
            item->_previousModtime = dbEntry._modtime;
            item->_type = localEntry.isDirectory ? ItemTypeDirectory : ItemTypeFile;
            _descendantChanged = true;
            qCDebug(lcDisco) << "REZOD_INSTRUCTION_SYNC: File" << item->_file
                             << "if (dbEntry._modtime > 0 && localEntry.modtime <= 0)"
                             << "dbEntry._modtime:" << dbEntry._modtime
                             << "localEntry.modtime:" << localEntry.modtime;
        } else {
            // If the server no longer has the file, the local edit outlives that deletion and is
            // uploaded as a new file. Otherwise it replaces the server's version.
            item->_instruction = noServerEntry ? REZOD_INSTRUCTION_NEW : REZOD_INSTRUCTION_SYNC;
            item->_direction = SyncFileItem::Up;
            // Cleared before the check below, where computeLocalChecksum fills it from the file on
            // disk. A leftover value would describe the old content.
            item->_checksumHeader.clear();
            item->_size = localEntry.size;
            item->_modtime = localEntry.modtime;
            _descendantChanged = true;
            qCDebug(lcDisco) << "Local file was changed: File" << item->_file
                             << "item->_instruction:" << item->_instruction
                             << "noServerEntry:" << noServerEntry << "item->_direction:" << item->_direction
                             << "item->_size:" << item->_size << "item->_modtime:" << item->_modtime;
            // Mail programs rewrite unchanged messages; their content decides.
            if (path._original.endsWith(QLatin1String(".eml"), Qt::CaseInsensitive)
                && dbEntry._fileSize == localEntry.size && !dbEntry._checksumHeader.isEmpty()
                && computeLocalChecksum(
                    dbEntry._checksumHeader, _phase->_localRoot, path._local, localEntry, item)
                && item->_checksumHeader == dbEntry._checksumHeader) {
                qCInfo(lcDisco) << "NOTE: Checksums are identical, file did not actually change: "
                                << path._local;
                // The checksum is computed last, after extension, size and a recorded checksum
                // allow a comparison. If it matches, the upload decided above is cut down to a
                // metadata update; if it differs or cannot be computed, the upload stands.
                item->_instruction = REZOD_INSTRUCTION_UPDATE_METADATA;
            }
        }
        finalize();
        return;
    }

    if (!noServerEntry && localEntry.isVirtualFile) {
        // The placeholder step near the top has already turned the server's instruction into a
        // metadata update. The asserts hold that rule: a placeholder without a row must not reach
        // the upload code below, as it has no content to send.
        ASSERT(item->_instruction == REZOD_INSTRUCTION_UPDATE_METADATA);
        ASSERT(item->_type == ItemTypeVirtualFile);
        finalize();
        return;
    }
    // No row, yet both sides have the name: there is no common state to tell which one is newer,
    // so processFileConflict has to decide.
    if (serverChanged) {
        processFileConflict(item, path, localEntry, serverEntry, dbEntry);
        finalize();
        return;
    }
    // On true the item has already been reported as a removal. Going on would report it a second
    // time, as an upload.
    if (checkNewDeleteConflict(item, localEntry))
        return;

    // The entry is set up as an upload first, and analyzeLocalRename may turn it into a rename.
    // The type has to be set before that call, because the move checks compare it with the type in
    // the journal.
    item->_instruction = REZOD_INSTRUCTION_NEW;
    item->_direction = SyncFileItem::Up;
    item->_checksumHeader.clear();
    item->_size = localEntry.size;
    item->_modtime = localEntry.modtime;
    if (localEntry.isDirectory)
        item->_type = localEntry.isVirtualFile ? ItemTypeVirtualDirectory : ItemTypeDirectory;
    else
        item->_type = localEntry.isVirtualFile ? ItemTypeVirtualFile : ItemTypeFile;
    _descendantChanged = true;

    if (!localEntry.clashingLocalName.isEmpty()) {
        qCInfo(lcDisco) << item->_file << "case clash conflict" << localEntry.clashingLocalName;
        item->_instruction = REZOD_INSTRUCTION_CONFLICT;
    }
    // Looks up whether this name is already the base of a recorded conflict. Only a conflict file
    // whose name has the case clash marker counts; records of ordinary content conflicts do not
    // stop the upload.
    const ConflictRecord caseClash = _phase->_journalDb->caseConflictRecordByBasePath(item->_file);
    if (caseClash.isValid()
        && QString::fromUtf8(caseClash.path).contains(QLatin1String("(case clash from"))) {
        qCInfo(lcDisco) << "should ignore" << item->_file << "has already a case clash conflict record"
                        << caseClash.path;
        item->_instruction = REZOD_INSTRUCTION_IGNORE;
        return;
    }

    analyzeLocalRename(item, path, localEntry, serverEntry, dbEntry, childServerMode);
}

// Decides whether a new local entry is really a recorded item that was moved. If not, it is
// uploaded as new. If so, the rename is settled at once when the source's deletion was already
// found, or else after asking the server about the source. In that last case the method returns
// before the item is finalised, and _pendingSteps keeps count of the open request.
void ProcessDirectoryJob::analyzeLocalRename(const SyncFileItemPtr &item, PathTuple path,
    const LocalInfo &localEntry, const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry,
    QueryMode childServerMode)
{
    SyncJournalFileRecord base;
    // A failed lookup is a database error and not a "no match": taking it for a new file would
    // upload something that may just have been moved.
    if (!_phase->_journalDb->getFileRecordByInode(localEntry.inode, &base)) {
        dbError();
        return;
    }
    const QString renameSource = base.path();

    // Each check can only veto the move. A missed move costs an upload, while a wrong one would
    // rename an unrelated item on the server, so doubt counts against it.
    const bool isMove = [&] {
        if (!base.isValid()) {
            qCInfo(lcDisco) << "Not a move, no item in db with inode" << localEntry.inode;
            return false;
        }
        if (base.isDirectory() != item->isDirectory()) {
            qCInfo(lcDisco) << "Not a move, types don't match" << base._type << item->_type
                            << localEntry.type;
            return false;
        }
        // Inodes are reused, so the same number alone proves little. With a row of time 1000 and
        // size 20, a local file of 1005 and 20 is no move. Folders are exempt because their time
        // changes with their entries.
        if (!isVirtualType(base._type) && !localEntry.isDirectory
            && (base._modtime != localEntry.modtime || base._fileSize != localEntry.size)) {
            qCInfo(lcDisco) << "Not a move, mtime or size differs, "
                            << "modtime:" << base._modtime << localEntry.modtime << ", "
                            << "size:" << base._fileSize << localEntry.size;
            return false;
        }
        // Another name of the same inode (a hard link) or a file put back at the old place.
        const bool caseOnlyRename = Utility::fsCasePreserving()
            && renameSource.compare(path._local, Qt::CaseInsensitive) == 0 && renameSource != path._local;
        // On a case-preserving file system, renaming "Photo.jpg" to "photo.jpg" leaves a file that
        // is found under the old name too. Without the exception for such renames, the source
        // would seem to be still there.
        if (FileSystem::fileExists(_phase->_localRoot + renameSource) && !caseOnlyRename) {
            qCInfo(lcDisco) << "Not a move, base file still exists at" << renameSource;
            return false;
        }
        // The record of a file in an encrypted tree has the ciphertext's checksum, wherever the file
        // went: no local file matches it.
        const bool encryptedBase = !base._e2eMangledName.isEmpty();
        // Applies to plain files on both sides with a recorded checksum. If the local checksum
        // cannot be computed, the block is skipped and the move rests on inode, time and size.
        if (!encryptedBase && !base._checksumHeader.isEmpty() && item->_type == ItemTypeFile
            && base._type == ItemTypeFile
            && computeLocalChecksum(
                base._checksumHeader, _phase->_localRoot, path._original, localEntry, item)) {
            qCInfo(lcDisco) << "checking checksum of potential rename " << path._original
                            << item->_checksumHeader << base._checksumHeader;
            if (item->_checksumHeader != base._checksumHeader) {
                qCInfo(lcDisco) << "Not a move, checksums differ";
                return false;
            }
        }
        // A source can be moved only once. If "a" is gone and its hard links "b" and "c" are both
        // new, the first one handled becomes the rename and the other is uploaded.
        if (_phase->isRenamed(renameSource)) {
            qCInfo(lcDisco) << "Not a move, base path already renamed";
            return false;
        }
        if (_phase->deletionAlreadyPlanned(renameSource)) {
            qCInfo(lcDisco) << "Not a move, the content of" << renameSource
                            << "is already planned as deleted";
            return false;
        }
        if (item->isDirectory()
            && !carriesRecordedEntries(*_phase->_journalDb, base, _phase->_localRoot + path._local)) {
            qCInfo(lcDisco) << "Not a move, nothing that" << renameSource << "held came along";
            return false;
        }
        return true;
    }();

    // A file of an encrypted folder is known there by another name: the move out is an upload and
    // a removal too.
    const bool encryptedMove =
        isMove && (base.isE2eEncrypted() || !base._e2eMangledName.isEmpty() || _underEncryption);
    const Vfs *vfs = _phase->_runOptions._vfs.data();
    // Content that may exist only on the server cannot be uploaded from here. A folder counts as
    // such without a closer look, because it may hold dehydrated files.
    const bool cloudOnly = vfs && vfs->mode() == Vfs::WindowsCfApi
        && (localEntry.isDirectory
            || _phase->_runOptions._vfs->isDehydratedPlaceholder(_phase->_localRoot + path._local));

    if (encryptedMove) {
        qCDebug(lcDisco) << "requesting permanent deletion for" << renameSource;
        _phase->_permanentDeletionPaths.insert(renameSource, path._target);
    }
    // This move would need an upload, but there is no local content to send. The item becomes a
    // restoration, passes the next block because cloudOnly is set, and is finalised in the
    // permission block, which also keeps the source from being deleted.
    if (encryptedMove && cloudOnly) {
        item->_instruction = REZOD_INSTRUCTION_NEW;
        item->_direction = SyncFileItem::Down;
        item->_isRestoration = true;
        item->_errorString = tr("Moved to invalid target, restoring");
    }

    if (!isMove || (encryptedMove && !cloudOnly)) {
        // Whatever version the row has, the status ends as the one derived from the account's
        // capabilities, so the new upload uses the encryption the server supports now.
        if (base.isE2eEncrypted()) {
            item->_e2eEncryptionStatus =
                EncryptionStatusEnums::fromDbEncryptionStatus(base._e2eEncryptionStatus);
            const auto capability = EncryptionStatusEnums::fromEndToEndEncryptionApiVersion(
                _phase->_account->capabilities().clientSideEncryptionVersion());
            item->_e2eEncryptionServerCapability = capability;
            if (item->_e2eEncryptionStatus != capability)
                item->_e2eEncryptionStatus = capability;
        }
        postProcessLocalNew(item, path, localEntry);
        finalizeLocalAnalysis(item, path, localEntry, serverEntry, dbEntry, childServerMode);
        return;
    }

    const bool serverHasMountRootProperty = _phase->_account->serverHasMountRootProperty();
    const bool isExternalStorage =
        base._remotePerm.testPermission(RemotePermissions::IsMounted) && base.isDirectory();
    const MoveCheck moveCheck = checkMovePermissions(base._remotePerm, renameSource, item->isDirectory());
    // Any one of these reasons rules out a rename on the server. The entry is then handled as new
    // at its target, and the source is dealt with separately below.
    if (!moveCheck.sourceAllowed || (encryptedMove && cloudOnly) || !moveCheck.targetAllowed
        || (isExternalStorage && serverHasMountRootProperty)) {
        qCInfo(lcDisco) << "Move without permission to rename base file, "
                        << "source:" << moveCheck.sourceAllowed << ", target:" << moveCheck.targetAllowed
                        << ", targetNew:" << moveCheck.targetCreateAllowed
                        << ", isExternalStorage:" << isExternalStorage
                        << ", serverHasMountRootProperty:" << serverHasMountRootProperty
                        << ", base._remotePerm:" << base._remotePerm.toString()
                        << ", base.path():" << renameSource;
        postProcessLocalNew(item, path, localEntry);
        finalizeLocalAnalysis(item, path, localEntry, serverEntry, dbEntry, childServerMode);

        // If only the source may not be moved but the target may be created, the upload puts the
        // content at the new place and nothing is done for the source here. In the other cases the
        // source is kept on the server.
        if ((encryptedMove && cloudOnly) || !moveCheck.targetCreateAllowed || isExternalStorage) {
            // The content stays at the source on the server: it must come back, never go.
            if (_phase->findAndCancelDeletedJob(renameSource).first) {
                qCInfo(lcDisco) << "Undid remove instruction on source" << renameSource;
                // With its row gone, the source is unknown to the next sync, which can then take
                // it from the server as new. That is why the path is scheduled for remote
                // discovery and a follow-up sync is requested.
                if (!_phase->_journalDb->deleteFileRecord(renameSource, true))
                    qCWarning(lcDisco) << "Failed to delete a file record from the local DB" << renameSource;
                _phase->_journalDb->schedulePathForRemoteDiscovery(renameSource);
                _phase->_followUpSyncNeeded = true;
            } else {
                qCInfo(lcDisco) << "Preventing future remove on source" << renameSource;
                // The source's deletion has not been found yet, so it is blocked in advance. The
                // slash ends the name: "docs/" is no prefix of "docs2/a", whereas "docs" would be.
                _phase->_blockedDeletePrefixes.insert(renameSource + QLatin1Char('/'), true);
            }
        }
        return;
    }

    // Turns the item into a rename on the server. It captures by value because it may run long
    // after this method has returned, and takes the tuple by reference because the delayed caller
    // works on its own copy of the path.
    const auto renameStep = [this, item, base, renameSource, device = localEntry.device](PathTuple &tuple) {
        // Computed before this move is entered in _localRenames, so that the source is not mapped
        // to its own target. For a file A/x moved to C/x after A became B, the server path is B/x
        // while the original path stays A/x.
        const QString adjusted = _phase->adjustRenamedPath(renameSource, SyncFileItem::Up);
        _phase->_localRenames[renameSource] = tuple._target;
        item->_renameTarget = tuple._target;
        tuple._server = adjusted;
        item->_file = tuple._server;
        tuple._original = renameSource;
        item->_originalFile = tuple._original;
        item->_modtime = base._modtime;
        // The record was found by the local file's inode: the file on disk is the one moved.
        item->_inode = base._inode;
        item->_device = device;
        // A rename sends no content, so what the server knows about the item is carried over from
        // the source's row instead of being taken from the new local entry.
        item->_fileId = base._fileId;
        item->_remotePerm = base._remotePerm;
        item->_isShared = base._isShared;
        item->_lastShareStateFetchedTimestamp = base._lastShareStateFetchedTimestamp;
        item->_sharedByMe = base._sharedByMe;
        item->_etag = base._etag;
        item->_type = base._type;
        item->_instruction = REZOD_INSTRUCTION_RENAME;
        item->_direction = SyncFileItem::Up;
        // Types that stand for a pending request go back to what is on disk: a placeholder waiting
        // for its download is still a placeholder, and a file waiting for dehydration is still a
        // file. The rename carries out neither request.
        if (item->_type == ItemTypeVirtualFileDownload)
            item->_type = ItemTypeVirtualFile;
        if (item->_type == ItemTypeVirtualFileDehydration) {
            item->_type = ItemTypeFile;
            qCInfo(lcDisco) << "Changing item type from virtual to normal file" << item->_file;
        }
        qCInfo(lcDisco) << "Rename detected (up) " << item->_file << " -> " << item->_renameTarget;
    };

    const auto [found, etag] = _phase->findAndCancelDeletedJob(renameSource);
    if (found) {
        // An unchanged ETag means that nothing below the folder changed on the server, so the
        // children can be judged from the journal. Otherwise the server has to be listed again.
        childServerMode = etag == base._etag ? ParentNotChanged : NormalQuery;
        renameStep(path);
        finalizeLocalAnalysis(item, path, localEntry, serverEntry, dbEntry, childServerMode);
        return;
    }

    // The source must still be unchanged on the server for the move to be carried out there.
    ++_pendingSteps;
    // The request needs the source's present place on the server, so renames found on the server's
    // side are applied to the path.
    QString serverSourcePath =
        _phase->_remoteRoot + _phase->adjustRenamedPath(renameSource, SyncFileItem::Down);
    // The suffix exists only in local names; the server knows the file without it.
    if (isVirtualType(base._type) && isVfsWithSuffix())
        chopVirtualFileSuffix(serverSourcePath);
    // Runs when the server has answered. All that it needs is captured by value, because this
    // method's arguments are gone by then, and it is mutable because it changes its own path and
    // childServerMode.
    auto decide = [this, item, path, base, renameSource, localEntry, serverEntry, dbEntry, childServerMode,
                      renameStep](const HttpResult<QByteArray> &etag) mutable {
        // Other jobs went on while the request was open, so the source is checked again: it may
        // have been claimed by another rename meanwhile. A file must have the recorded ETag. For a
        // folder a different one is accepted, since a change below it does not prevent the move.
        const bool failed = !etag || (*etag != base._etag && !item->isDirectory())
            || _phase->isRenamed(renameSource)
            || (isAnyParentBeingRestored(renameSource) && !isRename(renameSource));
        if (failed) {
            qCInfo(lcDisco) << "Can't rename because the etag has changed or the directory is gone or we are "
                               "restoring one of the file's parents."
                            << renameSource;
            postProcessLocalNew(item, path, localEntry);
        } else {
            // The source's deletion may have been planned while the request was open. It has to be
            // withdrawn before the rename, or the same item would be both moved and deleted.
            _phase->findAndCancelDeletedJob(renameSource);
            renameStep(path);
            childServerMode = *etag == base._etag ? ParentNotChanged : NormalQuery;
        }
        if (item->isDirectory() && serverEntry.isValid() && dbEntry.isValid()
            && serverEntry.etag == dbEntry._etag && serverEntry.remotePerm == dbEntry._remotePerm) {
            childServerMode = ParentNotChanged;
        }
        processFileFinalize(
            item, path, localEntry, serverEntry, dbEntry, item->isDirectory(), NormalQuery, childServerMode);
        // Balances the increment made before the request, whether the move succeeded or not. An
        // early return above this line would leave the step open for good.
        --_pendingSteps;
        scheduleMoreJobsSoon();
    };
    if (!item->isDirectory()) {
        auto *job = new RequestEtagJob(_phase->_account, serverSourcePath, this);
        connect(job, &RequestEtagJob::finishedWithResult, this, decide);
        job->start();
        return;
    }
    // A folder's ETag changes with whatever is below it, so only its file id tells whether the
    // server still has the folder the user moved: a file or another folder that took its name
    // since must not be moved in its place.
    auto *job = new PropfindJob(_phase->_account, serverSourcePath, this);
    job->setProperties({"getetag", QByteArray(hvNamespaceC) + ":id"});
    connect(job, &PropfindJob::result, this, [decide, base](const QVariantMap &values) mutable {
        const QByteArray id = values.value(QStringLiteral("id")).toByteArray();
        const QByteArray etag = Utility::normalizeEtag(values.value(QStringLiteral("getetag")).toByteArray());
        // Without an ETag there is no usable answer. A row without a file id cannot be compared,
        // so in that case the ETag alone is enough.
        if (etag.isEmpty() || (!base._fileId.isEmpty() && id != base._fileId)) {
            qCInfo(lcDisco) << "Not a move, the server holds another item at" << base.path() << id;
            // decide only asks whether the result is an error, so this code and text have no
            // effect on the outcome: the folder is uploaded as new.
            decide(HttpError{412, QStringLiteral("another item")});
            return;
        }
        decide(etag);
    });
    // This handler has its own copy of decide. Just one of the two handlers may call it per
    // request, since every call lowers _pendingSteps.
    connect(job, &PropfindJob::finishedWithError, this, [decide](QNetworkReply *reply) mutable {
        // The reply can be null, in which case the code is 0 and the text empty. Any error leads
        // to an upload as new.
        const int code = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
        decide(HttpError{code, reply ? reply->errorString() : QString()});
    });
    job->start();
}

// Corrects the upload instruction for placeholders, which have no content to send; real files keep
// it. It only edits the item, so the caller must finalise afterwards.
void ProcessDirectoryJob::postProcessLocalNew(
    const SyncFileItemPtr &item, const PathTuple &path, const LocalInfo &localEntry)
{
    if (!localEntry.isVirtualFile)
        return;
    if (_phase->_runOptions._vfs
        && _phase->_runOptions._vfs->isDehydratedPlaceholder(_phase->_localRoot + path._local)) {
        qCWarning(lcDisco) << "Wiping virtual file without db entry for" << path._local;
        item->_instruction = REZOD_INSTRUCTION_REMOVE;
        item->_direction = SyncFileItem::Down;
        // It cannot be told from the user's own file of one space under that name: into the trash.
        item->_wantsSpecificActions = SyncFileItem::MoveToClientTrashBin;
    } else {
        qCWarning(lcDisco) << "Virtual file without db entry for" << path._local << "but looks odd, keeping";
        // Neither uploaded nor removed: if the file is not clearly an empty placeholder, it might
        // hold data.
        item->_instruction = REZOD_INSTRUCTION_IGNORE;
    }
}

// The last checks before processFileFinalize, in a fixed order, where a later one can replace the
// instruction set by an earlier one. It also works out whether a child job is needed and from
// which sources that job reads each side.
void ProcessDirectoryJob::finalizeLocalAnalysis(const SyncFileItemPtr &item, PathTuple path,
    const LocalInfo &localEntry, const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry,
    QueryMode childServerMode)
{
    // An upload sends the file seen here and no other: it knows the file by inode and device.
    if (item->_direction == SyncFileItem::Up && localEntry.isValid() && localEntry.type == ItemTypeFile) {
        item->_inode = localEntry.inode;
        item->_device = localEntry.device;
    }
    // One side being a folder is enough. When a file has replaced a folder, the entries that were
    // below it still have to be visited.
    bool recurse = item->isDirectory() || localEntry.isDirectory || serverEntry.isDirectory;
    if (item->_instruction == REZOD_INSTRUCTION_CONFLICT && !item->isDirectory())
        recurse = false;
    // Neither side was read for this folder, so there is nothing new to find below it.
    if (_localMode != NormalQuery && _serverMode != NormalQuery)
        recurse = false;

    const bool movesContent = item->_instruction == REZOD_INSTRUCTION_NEW
        || item->_instruction == REZOD_INSTRUCTION_SYNC || item->_instruction == REZOD_INSTRUCTION_CONFLICT;
    // An item going Down is checked whatever its instruction, one without a direction only if it
    // moves content. So an unchanged item with time 0 passes, while a download with time 0 becomes
    // an error.
    if ((item->_direction == SyncFileItem::Down || (item->_direction != SyncFileItem::Up && movesContent))
        && isInvalidModtime(item->_modtime)) {
        item->_instruction = REZOD_INSTRUCTION_ERROR;
        item->_errorString = tr("Cannot sync due to invalid modification time");
        item->_status = SyncFileItem::NormalError;
    }

    // An item that has just become an error because of its time no longer counts as an upload,
    // gets -3 here and keeps its first error message.
    const qint64 available =
        folderBytesAvailable(item, serverEntry.isValid() ? FolderQuota::Present : FolderQuota::Missing);
    // Negative values are markers and not sizes, so they are excluded first; otherwise -3 would be
    // less than any file. With 500 bytes left, a file of 800 fails, and one of exactly 500 passes.
    if (available >= 0 && available < item->_size) {
        qCInfo(lcDisco) << "Quota exceeded for item:" << item->_file << "- item bytes used:" << item->_size
                        << "- folder bytes available: " << available;
        item->_instruction = REZOD_INSTRUCTION_ERROR;
        // An empty server path is the top folder, which has no name to show in the message.
        if (_dirPath._server.isEmpty()) {
            item->_errorString =
                tr("Upload of %1 exceeds %2 of space left in personal files.")
                    .arg(Utility::octetsToString(item->_size), Utility::octetsToString(available));
        } else {
            item->_errorString = tr("Upload of %1 exceeds %2 of space left in folder %3.")
                                     .arg(Utility::octetsToString(item->_size),
                                         Utility::octetsToString(available), _dirPath._server);
        }
        item->_status = SyncFileItem::NormalError;
        _phase->_followUpSyncNeeded = true;
        _phase->_delayedResyncPaths.insert(path._original, 60);
    }

    if (item->_type != ItemTypeVirtualFile) {
        const QStringList editors = queryEditorsKeepingFileBusy(item, path);
        if (!editors.isEmpty()) {
            item->_instruction = REZOD_INSTRUCTION_ERROR;
            qCInfo(lcDisco) << "Failed, because it is open in the editor." << item->_file << "direction"
                            << item->_direction << editors.join(QStringLiteral(", "));
            item->_errorString = tr("Could not upload file, because it is open in \"%1\".")
                                     .arg(editors.join(QStringLiteral(", ")));
            item->_status = SyncFileItem::SoftError;
            _phase->_followUpSyncNeeded = true;
            _phase->_delayedResyncPaths.insert(path._original, 60);
        }
    }

    // A file's row says nothing of the folder that replaced it: the server's listing does.
    if (dbEntry.isValid() && dbEntry.isDirectory() && item->isDirectory()) {
        item->_e2eEncryptionStatus =
            EncryptionStatusEnums::fromDbEncryptionStatus(dbEntry._e2eEncryptionStatus);
        if (item->_e2eEncryptionStatus != EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted) {
            item->_e2eEncryptionServerCapability = EncryptionStatusEnums::fromEndToEndEncryptionApiVersion(
                _phase->_account->capabilities().clientSideEncryptionVersion());
        }
    }

    // An otherwise unchanged item would give no reason to touch the file, so it is raised to a
    // metadata update. Items with another instruction keep it and take just the flag set below.
    if (localEntry.hasInvalidPermissions && item->_instruction == REZOD_INSTRUCTION_NONE) {
        item->_instruction = REZOD_INSTRUCTION_UPDATE_METADATA;
        item->_direction = SyncFileItem::Down;
    }
    item->_isPermissionsInvalid = localEntry.hasInvalidPermissions;

    // The default holds for items that are not a folder on disk, so the child job does not try to
    // read one. If this folder was not read, that carries over to its children and the journal is
    // used.
    QueryMode childLocalMode = ParentDontExist;
    if (_localMode == ParentNotChanged)
        childLocalMode = ParentNotChanged;
    else if (localEntry.isDirectory || item->_instruction == REZOD_INSTRUCTION_RENAME)
        childLocalMode = NormalQuery;

    // Overrides the mode passed in. Permissions are compared as well as the ETag, so a change of
    // permissions alone still has the server listed.
    if (item->isDirectory() && serverEntry.isValid() && dbEntry.isValid() && serverEntry.etag == dbEntry._etag
        && serverEntry.remotePerm == dbEntry._remotePerm) {
        childServerMode = ParentNotChanged;
    }

    // Only directories get a job of their own: a file's permission repair is its own item.
    processFileFinalize(
        item, path, localEntry, serverEntry, dbEntry, recurse, childLocalMode, childServerMode);
}

// Handles a new local entry below a folder that the server has deleted. It returns true when the
// item has been reported from here, and the caller must then stop.
bool ProcessDirectoryJob::checkNewDeleteConflict(
    const SyncFileItemPtr &item, const LocalInfo &localEntry) const
{
    if (!_phase->recursiveCheckForDeletedParents(item->_file))
        return false;
    // Only a folder the server deleted is removed under a new local entry; one deleted locally
    // is kept by what the server has new in it.
    const SyncFileItemPtr deleted = _phase->deletedAncestorItem(item->_file);
    if (!deleted || deleted->_instruction != REZOD_INSTRUCTION_REMOVE
        || deleted->_direction != SyncFileItem::Down)
        return false;

    // Never uploaded, so it exists nowhere else: it goes to the trash, never away.
    qCWarning(lcDisco) << "Removing local file inside a remotely deleted folder" << item->_file;
    item->_instruction = REZOD_INSTRUCTION_REMOVE;
    item->_direction = SyncFileItem::Down;
    item->_wantsSpecificActions = SyncFileItem::MoveToClientTrashBin;
    // The caller returns before it fills in these fields, so they have to be set here for the
    // removal to describe the entry on disk.
    if (localEntry.isValid()) {
        item->_type = localEntry.isDirectory ? ItemTypeDirectory : ItemTypeFile;
        item->_size = localEntry.size;
        item->_modtime = localEntry.modtime;
        item->_inode = localEntry.inode;
        item->_device = localEntry.device;
    }
    // Reported directly and not through finalizeLocalAnalysis, so no child job is started: a
    // folder goes to the trash as a whole.
    emit _phase->itemDiscovered(item);
    return true;
}

// Returns the space to check an upload against, or -3 if no limit applies. The sources are tried
// in order: the quota of the current listing, the journal row of the folder, then the folder's
// item.
qint64 ProcessDirectoryJob::folderBytesAvailable(
    const SyncFileItemPtr &item, FolderQuota::ServerEntry serverEntry) const
{
    qCDebug(lcDisco) << "Checking quota for item:" << item->_file << "isTypeChange?"
                     << (item->_instruction == REZOD_INSTRUCTION_TYPE_CHANGE) << "isUpdateMetadataOrRename?"
                     << (item->_instruction == REZOD_INSTRUCTION_UPDATE_METADATA
                            || item->_instruction == REZOD_INSTRUCTION_RENAME)
                     << "isFileDownloadOrDirectory?"
                     << (item->_direction == SyncFileItem::Down || item->isDirectory()) << "_dirItem?"
                     << bool(_dirItem) << "_dirParentItem?" << bool(_dirParentItem)
                     << "item->_size:" << item->_size
                     << "_folderQuota.bytesAvailable:" << _folderQuota.bytesAvailable
                     << "_folderQuota.bytesUsed:" << _folderQuota.bytesUsed;

    // Only new or changed files with content that go Up are checked; conflicts, renames, folders
    // and empty files are not. The caller compares the whole new size and not the growth: a file
    // that went from 10 to 12 MB needs 12 MB free.
    const bool uploadsData =
        (item->_instruction == REZOD_INSTRUCTION_NEW || item->_instruction == REZOD_INSTRUCTION_SYNC)
        && item->_size != 0 && item->_direction == SyncFileItem::Up && !item->isDirectory();
    if (!uploadsData) {
        qCDebug(lcDisco) << "Returning unlimited free space (-3) for item quota.";
        return -3;
    }
    if (serverEntry == FolderQuota::Present) {
        qCDebug(lcDisco) << "Returning cached _folderQuota.bytesAvailable for item quota.";
        return _folderQuota.bytesAvailable;
    }
    if (_dirItem) {
        qCDebug(lcDisco) << "_dirItem->_folderQuota.bytesAvailable:" << _dirItem->_folderQuota.bytesAvailable;
        SyncJournalFileRecord dirRecord;
        // The item is not in a current server listing, so the quota stored for the folder at an
        // earlier sync is preferred. The value in _dirItem is used if the lookup fails or finds no
        // row.
        if (_phase->_journalDb->getFileRecord(_dirItem->_file, &dirRecord) && dirRecord.isValid()) {
            qCDebug(lcDisco)
                << "Returning for item quota db value dirItemDbRecord._folderQuota.bytesAvailable"
                << dirRecord._folderQuota.bytesAvailable;
            return dirRecord._folderQuota.bytesAvailable;
        }
        qCDebug(lcDisco) << "Returning _dirItem->_folderQuota.bytesAvailable for item quota.";
        return _dirItem->_folderQuota.bytesAvailable;
    }
    qCDebug(lcDisco) << "Returning unlimited free space (-3) for item quota with no _dirItem.";
    // Without a folder item there is no figure to compare with, so the upload is not held back
    // here.
    return -3;
}

QStringList ProcessDirectoryJob::queryEditorsKeepingFileBusy(
    const SyncFileItemPtr &item, const PathTuple &path) const
{
    // Only a PDF editor of another platform keeps files locked this way; no process here can.
    Q_UNUSED(item)
    Q_UNUSED(path)
    return {};
}

} // namespace HVC
