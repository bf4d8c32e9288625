// The sync engine's handling of discovered items: filing them in propagation order and applying
// metadata-only changes at once.
#include "syncengine.h"

#include "account.h"
#include "capabilities.h"
#include "filesystem.h"
#include "syncfilestatustracker.h"
#include "syncjournaldb.h"
#include "vfs.h"

#include <algorithm>
#include <cerrno>

namespace HVC {

namespace {

    // Unknown permissions are not read-only.
    bool isReadOnly(const RemotePermissions &permissions)
    {
        return !permissions.isNull() && !permissions.testPermission(RemotePermissions::CanWrite);
    }

    // Flattens the item's lock fields into the journal's form for updateLocalMetadataFromItem. The
    // lock status becomes a plain bool, so anything other than LockedItem is stored as not locked,
    // and the owner type is stored as an integer.
    SyncJournalFileLockInfo lockInfoOf(const SyncFileItem &item)
    {
        SyncJournalFileLockInfo info;
        info._locked = item._locked == SyncFileItemEnums::LockStatus::LockedItem;
        info._lockOwnerDisplayName = item._lockOwnerDisplayName;
        info._lockOwnerId = item._lockOwnerId;
        info._lockOwnerType = static_cast<qint64>(item._lockOwnerType);
        info._lockEditorApp = item._lockEditorApp;
        info._lockTime = item._lockTime;
        info._lockTimeout = item._lockTimeout;
        info._lockToken = item._lockToken;
        return info;
    }

} // namespace

// Sorts a discovered item into one of two paths. Unchanged items and metadata-only files are
// settled here and return early; the others are filed in _syncItems for propagation. On the way it
// sets _hasKeptItems and _hasRemovedItems, which handleMassDeletion reads: removals with nothing
// kept count as all files deleted.
void SyncEngine::slotItemDiscovered(const SyncFileItemPtr &item)
{
    // Emitted before the switch, so a directly connected receiver still sees the instruction that
    // discovery chose.
    emit itemDiscovered(item);

    const bool conflictCopy = Utility::isConflictFile(item->_file);
    if (conflictCopy)
        _discoveredConflictFiles.insert(item->_file);

    switch (item->_instruction) {
    case REZOD_INSTRUCTION_NONE:
        _hasKeptItems = true;
        _syncFileStatusTracker->slotCheckAndRemoveSilentlyExcluded(item->_file);
        // The name first: the capability is a map lookup, and nearly every item is no conflict copy.
        if (conflictCopy && _account->capabilities().uploadConflictFiles()) {
            item->_errorString = tr("Unresolved conflict.");
            item->_instruction = REZOD_INSTRUCTION_IGNORE;
            item->_status = SyncFileItem::Conflict;
        }
        return;
    case REZOD_INSTRUCTION_REMOVE:
        // A removal that comes from selective sync does not set the flag, but the item is still
        // filed below, so handleMassDeletion counts its files against the threshold.
        if (!item->_isSelectiveSync)
            _hasRemovedItems = true;
        break;
    case REZOD_INSTRUCTION_RENAME:
        _hasKeptItems = true;
        break;
    case REZOD_INSTRUCTION_SYNC:
    case REZOD_INSTRUCTION_TYPE_CHANGE:
        // An upload over an existing file shows that the server still had that file, so it counts
        // as kept. A download gives no such sign.
        if (item->_direction == SyncFileItem::Up)
            _hasKeptItems = true;
        break;
    case REZOD_INSTRUCTION_UPDATE_METADATA:
        // A file's metadata is applied at once and never reaches _syncItems; a directory leaves
        // the switch and is filed like other work.
        if (!item->isDirectory()) {
            if (handleMetadataOnlyItem(item))
                _hasKeptItems = true;
            return;
        }
        break;
    default:
        break;
    }

    checkErrorBlacklisting(*item);
    _needsUpdate = true;

    // Before the first element not less than the item: equal items keep the later one first.
    const auto place = std::lower_bound(_syncItems.begin(), _syncItems.end(), item);
    // Inserting at the found place keeps the list sorted, which the binary search for the next
    // item depends on.
    _syncItems.insert(place, item);

    _progressInfo->adjustTotalsForFile(*item);
    if (item->isDirectory())
        slotFolderDiscovered(item->_etag.isEmpty(), item->_file);
}

// Picks the side to update: a Down item has the server's metadata put on the local file and then
// in the journal, any other direction touches the journal alone. The result tells the caller
// whether the item counts as kept.
bool SyncEngine::handleMetadataOnlyItem(const SyncFileItemPtr &item)
{
    if (item->_direction != SyncFileItem::Down) {
        updateLocalMetadataFromItem(*item);
        return true;
    }
    return updateServerMetadataOnDisk(item);
}

void SyncEngine::updateLocalMetadataFromItem(const SyncFileItem &item)
{
    if (!_journal->updateLocalMetadata(item._file, item._modtime, item._size, item._inode, lockInfoOf(item)))
        qCWarning(lcEngine) << "Could not update local metadata for file" << item._file;
}

// Works in a fixed order: open the file, set its mode, convert or update a placeholder or set the
// time, then write the journal. A step that returns false has already emitted itemCompleted with
// an error, and the journal keeps its earlier record.
bool SyncEngine::updateServerMetadataOnDisk(const SyncFileItemPtr &item)
{
    const QString filePath = _localPath + item->_file;
    const QByteArray relative = QFile::encodeName(item->_file);
    SyncJournalFileRecord record;
    // A lookup can succeed and still leave the path empty; that counts as no record.
    const bool recordPresent = _journal->getFileRecord(item->_file, &record) && !record._path.isEmpty();

    // The mode, time and record go only to the file discovery saw (where it did not look, the
    // one the record names), held open beneath the root: neither a folder swapped for a link
    // while the server's listing came nor another file put at the name since, a hard link to a
    // file outside among them, is given them. The next run looks at what stands there.
    const bool seen = item->_inode != 0;
    FileSystem::FileBelow local;
    QString heldError;
    // The device number comes from discovery alone. With an item inode of 0 and a recorded inode
    // of 812, the call gets device 0 and inode 812; without a record both are 0.
    if (!local.open(_localPath, relative, seen ? item->_device : 0,
            seen ? item->_inode : (recordPresent ? record._inode : 0), &heldError)) {
        qCInfo(lcEngine) << "Not updating the metadata of" << item->_file << ":" << heldError;
        item->_status = SyncFileItem::SoftError;
        item->_instruction = REZOD_INSTRUCTION_ERROR;
        item->_errorString = tr("File has changed since discovery");
        // Set only when no follow-up is planned, so a kind of follow-up chosen earlier is not
        // overwritten.
        if (_anotherSyncNeeded == NoFollowUp)
            _anotherSyncNeeded = ImmediateFollowUp;
        emit itemCompleted(item, ErrorCategory::GenericError);
        return false;
    }

    bool permissionsChanged = false;
    // Compares writability, not the whole permission set. If the record's permissions are null and
    // the item's lack CanWrite, false differs from true and the file is made read-only.
    if (recordPresent && isReadOnly(record._remotePerm) != isReadOnly(item->_remotePerm)) {
        bool applied = false;
        local.setFileReadOnly(isReadOnly(item->_remotePerm), true, &applied);
        permissionsChanged = applied;
    }
    if (item->_isPermissionsInvalid)
        local.setFileReadOnly(isReadOnly(item->_remotePerm), false);
    const bool metadataChanged = item->_size != record._fileSize || permissionsChanged;

    SyncJournalFileRecord newRecord = item->toSyncJournalFileRecord();
    // The inode is taken from the opened file, because the item's own is 0 where discovery did not
    // look.
    newRecord._inode = local.inode();
    // Without this, a metadata update that brings no checksum would erase the one already
    // recorded.
    if (newRecord._checksumHeader.isEmpty())
        newRecord._checksumHeader = record._checksumHeader;
    newRecord._serverHasIgnoredFiles |= record._serverHasIgnoredFiles;

    Vfs *vfs = _syncOptions._vfs.data();
    if (item->_type == ItemTypeFile && vfs && vfs->mode() != Vfs::Off) {
        const auto converted = vfs->convertToPlaceholder(filePath, *item, QString(), Vfs::DatabaseMetadata);
        if (!converted) {
            item->_status = SyncFileItem::NormalError;
            item->_instruction = REZOD_INSTRUCTION_ERROR;
            item->_errorString = tr("Could not update file: %1").arg(converted.error());
            emit itemCompleted(item, ErrorCategory::GenericError);
            return false;
        }
    }

    if (item->_type == ItemTypeVirtualFile) {
        const auto expectedOwnerType = _account->capabilities().filesLockTypeAvailable()
            ? SyncFileItemEnums::LockOwnerType::TokenLock
            : SyncFileItemEnums::LockOwnerType::UserLock;
        // The account's own lock leaves the file writable only if its type matches too: where
        // token locks are available, a UserLock by the same user still makes it read-only. This
        // runs after the permission step above and overrides it.
        if (item->_locked == SyncFileItemEnums::LockStatus::LockedItem
            && (item->_lockOwnerType != expectedOwnerType || item->_lockOwnerId != _account->davUser())) {
            qCDebug(lcEngine) << filePath << "file is locked: making it read only";
            local.setFileReadOnly(true, false);
        } else {
            qCDebug(lcEngine) << filePath << "file is not locked: making it"
                              << (isReadOnly(item->_remotePerm) ? "read only" : "read write");
            local.setFileReadOnly(isReadOnly(item->_remotePerm), true);
        }
    }

    // A virtual file with a new size or mode is updated through the vfs. Otherwise the time is
    // set, and only if it differs from the recorded one: 1000 against 1060 sets it, equal values
    // leave the file alone.
    if (metadataChanged && item->_type == ItemTypeVirtualFile && vfs) {
        const auto updated = vfs->updateMetadata(*item, filePath, QString());
        if (!updated) {
            item->_status = SyncFileItem::NormalError;
            item->_instruction = REZOD_INSTRUCTION_ERROR;
            item->_errorString = tr("Could not update virtual file metadata: %1").arg(updated.error());
            emit itemCompleted(item, ErrorCategory::GenericError);
            return false;
        }
    } else if (record._modtime != item->_modtime && !local.setModificationTime(item->_modtime)) {
        item->_instruction = REZOD_INSTRUCTION_ERROR;
        item->_errorString = tr("Could not update file metadata: %1").arg(filePath);
        emit itemCompleted(item, ErrorCategory::GenericError);
        return false;
    }

    // Written last, so the record does not claim changes that failed above.
    const auto written = _journal->setFileRecord(newRecord);
    if (!written) {
        item->_status = SyncFileItem::NormalError;
        item->_instruction = REZOD_INSTRUCTION_ERROR;
        item->_errorString = tr("Could not set file record to local DB: %1").arg(newRecord.path());
        qCWarning(lcEngine) << "Could not set file record to local DB" << newRecord.path();
    }
    // A failed journal write still counts: the file itself is in place.
    emit itemCompleted(item, ErrorCategory::NoError);
    return true;
}

// Adds to the progress totals without filing the item in _syncItems.
void SyncEngine::slotNewItem(const SyncFileItemPtr &item)
{
    _progressInfo->adjustTotalsForFile(*item);
}

// Collects the items for handleRemnantReadOnlyFolders, which moves them to the trash or just logs
// them, depending on _moveFilesToTrash.
void SyncEngine::remnantReadOnlyFolderDiscovered(const SyncFileItemPtr &item)
{
    _remnantReadOnlyFolders.append(item);
}

} // namespace HVC
