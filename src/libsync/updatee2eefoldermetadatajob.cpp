// The folder metadata update job.
#include "updatee2eefoldermetadatajob.h"

#include "clientsideencryption.h"
#include "clientsideencryptionjobs.h"
#include "foldermetadata.h"
#include "halvanepropagator.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QLoggingCategory>

#include <algorithm>

namespace HVC {

// Brings one encrypted folder's metadata up to date within a propagation run. The scheduler's
// first call starts a fetch, and the answer decides whether there is anything to write: drop
// entries to move, lost folders to list, an outdated document, or a document to complete. If so,
// the changed metadata is uploaded through the same handler object, which carries the document
// from the fetch to the upload. The item shared with the propagator receives the status and error
// text on failures and after an upload. Paths that end the job go through finish(), which closes
// the state before it reports.
Q_LOGGING_CATEGORY(
    lcUpdateFileDropMetadataJob, "brevora.sync.propagator.updatee2eefoldermetadatajob", QtInfoMsg)

UpdateE2eeFolderMetadataJob::UpdateE2eeFolderMetadataJob(
    HalvanePropagator *propagator, const SyncFileItemPtr &item, const QString &path)
    : PropagatorJob(propagator)
    , _item(item)
    , _encryptedRemotePath(Utility::noLeadingSlashPath(propagator->fullRemotePath(path)))
{
}

UpdateE2eeFolderMetadataJob::~UpdateE2eeFolderMetadataJob() = default;

// The call that starts the job and calls made while it runs return true; only a finished job
// returns false. start() therefore runs once, however often the scheduler asks.
bool UpdateE2eeFolderMetadataJob::scheduleSelfOrChild()
{
    if (_state == Finished)
        return false;
    if (_state == NotYetStarted) {
        // Set before start(), because start() can fail at once and set Finished itself. Assigned
        // afterwards, Running would overwrite that and the job would look busy for good.
        _state = Running;
        start();
    }
    return true;
}

bool UpdateE2eeFolderMetadataJob::readTopLevelRecord(SyncJournalFileRecord *record) const
{
    // The journal is asked with a path relative to the sync root, while the member holds the full
    // remote path. A successful query is not enough, so the record must be valid as well.
    const QString relativePath =
        Utility::fullRemotePathToRemoteSyncRootRelative(_encryptedRemotePath, propagator()->remotePath());
    return propagator()->_journalDb->getRootE2eFolderRecord(relativePath, record) && record->isValid();
}

void UpdateE2eeFolderMetadataJob::start()
{
    qCDebug(lcUpdateFileDropMetadataJob) << "Folder is encrypted, let's fetch metadata.";
    SyncJournalFileRecord topLevelRecord;
    if (!readTopLevelRecord(&topLevelRecord)) {
        unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult::Failure);
        return;
    }
    // The handler is built here and not in the constructor because it needs the top-level folder's
    // path, which is known only after the journal lookup.
    _encryptedFolderMetadataHandler =
        std::make_unique<EncryptedFolderMetadataHandler>(propagator()->account(), _encryptedRemotePath,
            propagator()->remotePath(), propagator()->_journalDb, topLevelRecord.path());
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::fetchFinished, this,
        &UpdateE2eeFolderMetadataJob::slotFetchMetadataJobFinished);
    _encryptedFolderMetadataHandler->fetchMetadata(
        EncryptedFolderMetadataHandler::FetchMode::AllowEmptyMetadata);
}

void UpdateE2eeFolderMetadataJob::slotFetchMetadataJobFinished(int httpReturnCode, const QString &message)
{
    if (httpReturnCode != 200) {
        qCWarning(lcUpdateFileDropMetadataJob)
            << "Error Getting the encrypted metadata." << _encryptedRemotePath;
        // The item and the finished signal get the same status. Nothing was stored on this path,
        // so no new discovery and no follow-up run are asked for.
        const auto status = _completesDocument ? SyncFileItem::SoftError : SyncFileItem::FatalError;
        _item->_status = status;
        _item->_errorString = message;
        finish(status);
        return;
    }
    SyncJournalFileRecord topLevelRecord;
    const auto metadata = _encryptedFolderMetadataHandler->folderMetadata();
    // The top-level record is looked up again because the journal may have changed while the
    // request was under way. Only its presence matters here; its content is not used.
    if (!readTopLevelRecord(&topLevelRecord) || !metadata || !metadata->isValid()) {
        unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult::Failure);
        return;
    }
    if (_completesDocument) {
        _encryptedFolderMetadataHandler->setDropEntriesTheServerLacks(true);
        // Folders the metadata lost go back in with the same store.
        listFoldersAgain(*metadata);
        // A folder without a document may lack its encryption flag too: a run cut off while
        // waiting for the folder's creation never came to the step that sets both.
        if (_encryptedFolderMetadataHandler->isNewMetadataCreated()) {
            // The upload is left to the flag request's success, hence the return: falling through
            // would store the document before the folder is marked.
            setEncryptionFlagThenUpload();
            return;
        }
    } else {
        // The version is asked only when no drop moved: any change has the document written anew.
        const bool listed = listFoldersAgain(*metadata);
        // The folders are listed in a statement of their own so that this happens whatever the
        // drop move returns. With no drop moved but one folder listed, the condition is false and
        // the upload follows; with none moved, none listed and no newer version due, there is
        // nothing to store.
        if (!metadata->moveFromFileDropToFiles() && !listed && !metadata->encryptedMetadataNeedUpdate()) {
            // Listed again by another device meanwhile: nothing is left to write.
            if (!_item->_e2eFoldersToList.isEmpty() && !_item->_isFileDropDetected
                && !_item->_isEncryptedMetadataNeedUpdate) {
                // The entries now in the document came from elsewhere, so the folder is put down
                // for discovery to have them read, although this job wrote nothing.
                propagator()->_journalDb->schedulePathForRemoteDiscovery(_item->_file);
                finish(SyncFileItem::Success);
                return;
            }
            // An item that was marked for a file drop or a rewrite, or that had no folders to
            // list, ends as a failure when nothing is found to change.
            unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult::Failure);
            return;
        }
        // Goes out before the upload, so receivers see the adjusted entries while the server may
        // still refuse them.
        emit fileDropMetadataParsedAndAdjusted(metadata.data());
    }
    uploadMetadata();
}

void UpdateE2eeFolderMetadataJob::setEncryptionFlagThenUpload()
{
    auto *job = new SetEncryptionFlagApiJob(propagator()->account(),
        _encryptedFolderMetadataHandler->folderId(), SetEncryptionFlagApiJob::Set, this);
    connect(job, &SetEncryptionFlagApiJob::success, this, &UpdateE2eeFolderMetadataJob::uploadMetadata);
    connect(job, &SetEncryptionFlagApiJob::error, this,
        [this](const QByteArray &folderId, int httpReturnCode, const QString &message) {
            qCWarning(lcUpdateFileDropMetadataJob)
                << "Marking the folder" << folderId << "encrypted failed with" << httpReturnCode << message;
            // Soft without asking _completesDocument, as only that mode comes here. The document
            // is not uploaded after this error.
            _item->_status = SyncFileItem::SoftError;
            _item->_errorString = message;
            finish(SyncFileItem::SoftError);
        });
    job->start();
}

void UpdateE2eeFolderMetadataJob::uploadMetadata()
{
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::uploadFinished, this,
        &UpdateE2eeFolderMetadataJob::slotUpdateMetadataFinished);
    // This class sends no unlock request of its own, so the lock taken for the upload must not be
    // kept.
    _encryptedFolderMetadataHandler->uploadMetadata(
        EncryptedFolderMetadataHandler::UploadMode::DoNotKeepLock);
}

bool UpdateE2eeFolderMetadataJob::listFoldersAgain(FolderMetadata &metadata) const
{
    bool listed = false;
    for (const auto &[serverName, name] : std::as_const(_item->_e2eFoldersToList)) {
        // An entry of either name since is the folder's word: it is never overwritten.
        const auto files = metadata.files();
        // The entries are read anew for each folder, so one added a moment ago counts too. With
        // (a1, Docs) and (b2, Docs) to list, the first is added and the second is skipped because
        // Docs is taken.
        if (std::any_of(files.cbegin(), files.cend(), [&](const FolderMetadata::EncryptedFile &file) {
                return file.encryptedFilename == serverName || file.originalFilename == name;
            }))
            continue;
        FolderMetadata::EncryptedFile entry;
        entry.encryptedFilename = serverName;
        entry.originalFilename = name;
        // The content type WebDAV servers commonly give collections; it marks the entry as a
        // folder rather than a file.
        entry.mimetype = QByteArrayLiteral("httpd/unix-directory");
        // Each entry gets its own random key and initialization vector; none is shared between the
        // folders listed.
        entry.encryptionKey = EncryptionHelper::generateRandom(16);
        entry.initializationVector = EncryptionHelper::generateRandom(16);
        qCInfo(lcUpdateFileDropMetadataJob) << "listing the folder" << name << "again in" << _item->_file;
        metadata.addEncryptedFile(entry);
        listed = true;
    }
    return listed;
}

void UpdateE2eeFolderMetadataJob::slotUpdateMetadataFinished(int httpReturnCode, const QString &message)
{
    SyncFileItem::Status result = SyncFileItem::Success;
    if (httpReturnCode == 200) {
        qCDebug(lcUpdateFileDropMetadataJob) << "Uploading of the metadata success, Encrypting the file";
        const auto metadata = _encryptedFolderMetadataHandler->folderMetadata();
        if (metadata)
            _item->_e2eEncryptionStatusRemote = metadata->encryptedMetadataEncryptionStatus();
    } else {
        _item->_errorString = message;
        qCWarning(lcUpdateFileDropMetadataJob)
            << "Update metadata error for folder" << _encryptedFolderMetadataHandler->folderId()
            << "with error" << httpReturnCode << message;
        result = _completesDocument ? SyncFileItem::SoftError : SyncFileItem::FatalError;
    }
    // Done after a failed upload as well: the local view of the folder may no longer match the
    // server, so the next run has to look at it again.
    propagator()->_journalDb->schedulePathForRemoteDiscovery(_item->_file);
    propagator()->_followUpSyncNeeded = true;
    _item->_status = result;
    finish(result);
}

void UpdateE2eeFolderMetadataJob::finish(SyncFileItem::Status status)
{
    // Closed before the signal, so a receiver that calls scheduleSelfOrChild() from its slot is
    // told the job is done.
    _state = Finished;
    emit finished(status);
}

void UpdateE2eeFolderMetadataJob::unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult result)
{
    // Only reached before an upload: the folder is not locked and nothing needs releasing.
    Q_UNUSED(result);
    // The item carries the failure too, or the folder would show its error text as a success.
    const auto status = _completesDocument ? SyncFileItem::SoftError : SyncFileItem::FatalError;
    _item->_status = status;
    _item->_errorString = tr("Failed to update folder metadata.");
    finish(status);
}

} // namespace HVC
