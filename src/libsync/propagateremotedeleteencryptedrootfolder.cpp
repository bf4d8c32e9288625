// The encrypted delete of a top-level encrypted folder.
#include "propagateremotedeleteencryptedrootfolder.h"

#include "clientsideencryptionjobs.h"
#include "deletejob.h"
#include "foldermetadata.h"
#include "halvanepropagator.h"
#include "syncjournaldb.h"

#include <QLoggingCategory>

namespace HVC {

// Deletes a top-level encrypted folder through a chain of callbacks, where a step starts only once
// the reply to the one before it is in. The journal supplies the children, keyed by their
// encrypted names, and that map is the work list for the DELETEs that follow the metadata fetch
// and upload. Child replies start the DELETEs still waiting, and the last reply decides whether
// the folder may go on. Clearing the encryption flag and deleting the folder come last, after the
// unlock if a lock was taken.
Q_LOGGING_CATEGORY(
    PROPAGATE_REMOVE_ENCRYPTED_ROOTFOLDER, "brevora.sync.propagator.remove.encrypted.rootfolder")

namespace {
    const char encryptedFileNamePropertyC[] = "encryptedFileName";
}

void PropagateRemoteDeleteEncryptedRootFolder::start()
{
    // A top-level encrypted folder keeps its readable name on the server. The final DELETE relies
    // on this, as it uses _file as the server path.
    Q_ASSERT(_item->_encryptedFileName.isEmpty());
    const bool listed = _propagator
        && _propagator->_journalDb->listFilesInPath(
            _item->_file.toUtf8(), [this](const SyncJournalFileRecord &record) {
                const QString key = QString::fromUtf8(record._e2eMangledName);
                // Without a server name of its own a child goes with the folder's DELETE.
                // A name that would lead out of the folder is never sent on its own either.
                if (key.isEmpty() || !isPlainServerPath(key)) {
                    qCWarning(PROPAGATE_REMOVE_ENCRYPTED_ROOTFOLDER)
                        << "child without a usable encrypted name, left to the folder's delete"
                        << record.path() << key;
                    return;
                }
                _nestedItems.insert(key, record);
            });
    // The metadata round needs at least one child, because a child's reply is what moves the job
    // on later: with an empty map no DELETE would start and nestedItemsDone() would never run.
    if (listed && !_nestedItems.isEmpty()) {
        fetchMetadataForPath(_item->_file);
        return;
    }
    decryptAndRemoteDelete();
}

void PropagateRemoteDeleteEncryptedRootFolder::slotFetchMetadataJobFinished(
    int statusCode, const QString &message)
{
    if (statusCode == 404) {
        qCDebug(PROPAGATE_REMOVE_ENCRYPTED_ROOTFOLDER)
            << "There is no metadata for this folder. Just remove it's nested items.";
        // There is no document to empty, so the upload is skipped and the children go directly;
        // nestedItemsDone() then finds no lock and skips the unlock too.
        deleteNestedRemoteItems();
        return;
    }
    const auto metadata = folderMetadata();
    if (statusCode != 200 || !metadata || !metadata->isValid()) {
        qCWarning(PROPAGATE_REMOVE_ENCRYPTED_ROOTFOLDER)
            << "no metadata for" << _item->_file << statusCode << message;
        storeFirstErrorString(message);
        taskFailed();
        return;
    }
    qCDebug(PROPAGATE_REMOVE_ENCRYPTED_ROOTFOLDER)
        << "It's a root encrypted folder. Let's remove nested items first.";
    metadata->removeAllEncryptedFiles();
    qCDebug(PROPAGATE_REMOVE_ENCRYPTED_ROOTFOLDER) << "Metadata updated, sending to the server.";
    // The lock outlives the upload because the child DELETEs carry its token; nestedItemsDone()
    // gives it back once the last of them has answered.
    uploadMetadata(EncryptedFolderMetadataHandler::UploadMode::KeepLock);
}

void PropagateRemoteDeleteEncryptedRootFolder::slotUpdateMetadataJobFinished(
    int statusCode, const QString &message)
{
    if (statusCode != 200) {
        qCWarning(PROPAGATE_REMOVE_ENCRYPTED_ROOTFOLDER)
            << "storing the emptied metadata of" << _item->_file << "failed with" << statusCode << message;
        // Clamped before the narrowing: a status of -1 would become 65535 in a quint16, while here
        // it is stored as 0.
        _item->_httpErrorCode = quint16(qMax(statusCode, 0));
        storeFirstErrorString(
            message.isEmpty() ? tr("Error updating the metadata of the encrypted folder.") : message);
        taskFailed();
        return;
    }
    deleteNestedRemoteItems();
}

void PropagateRemoteDeleteEncryptedRootFolder::deleteNestedRemoteItems()
{
    _pendingNestedItems = _nestedItems.keys();
    // At least one DELETE must start, or no reply would pull the rest from the queue. With 10
    // children and a limit of 6, six start here and four wait for a reply to start them.
    const int parallel = _propagator ? qMax(1, _propagator->maximumActiveTransferJob()) : 1;
    while (!_pendingNestedItems.isEmpty() && _nestedInFlight < parallel)
        deleteNestedRemoteItem(_pendingNestedItems.takeFirst());
}

void PropagateRemoteDeleteEncryptedRootFolder::deleteNestedRemoteItem(const QString &path)
{
    qCInfo(PROPAGATE_REMOVE_ENCRYPTED_ROOTFOLDER) << "Deleting nested encrypted remote item" << path;
    auto *job = new DeleteJob(_propagator->account(), _propagator->fullRemotePath(path), {}, this);
    job->setFolderToken(folderToken());
    job->setProperty(encryptedFileNamePropertyC, path);
    job->setSkipTrashbin(true);
    connect(job, &DeleteJob::finishedSignal, this,
        &PropagateRemoteDeleteEncryptedRootFolder::slotDeleteNestedRemoteItemFinished);
    ++_nestedInFlight;
    job->start();
}

void PropagateRemoteDeleteEncryptedRootFolder::slotDeleteNestedRemoteItemFinished()
{
    auto *job = qobject_cast<DeleteJob *>(sender());
    if (!job)
        return;
    --_nestedInFlight;
    const QString key = job->property(encryptedFileNamePropertyC).toString();
    const SyncJournalFileRecord record = _nestedItems.take(key);

    QNetworkReply *reply = job->reply();
    const QNetworkReply::NetworkError error = reply ? reply->error() : QNetworkReply::UnknownNetworkError;
    const int status = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    _item->_responseTimeStamp = job->responseTimestamp();
    _item->_requestId = job->requestId();

    // A 404 arrives as ContentNotFoundError, passes this test and the status test below, and so
    // reaches the row removal just as a 204 does. A 200 passes here but counts as a failure in the
    // second test.
    if (error != QNetworkReply::NoError && error != QNetworkReply::ContentNotFoundError) {
        storeFirstError(error);
        storeFirstErrorString(job->errorString());
        // The first nonzero code stays: if one child ends with 403 and a later one with 500, the
        // item reports 403.
        if (_item->_httpErrorCode == 0)
            _item->_httpErrorCode = quint16(status);
        _nestedItemFailed = true;
        qCWarning(PROPAGATE_REMOVE_ENCRYPTED_ROOTFOLDER)
            << "Delete nested item finished with error" << error << ".";
    } else if (status != 204 && status != 404) {
        storeFirstErrorString(
            tr("Wrong HTTP code returned by server. Expected 204, but received \"%1 %2\".")
                .arg(status)
                .arg(reply ? reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()
                           : QString()));
        if (_item->_httpErrorCode == 0)
            _item->_httpErrorCode = quint16(status);
        _nestedItemFailed = true;
        qCWarning(PROPAGATE_REMOVE_ENCRYPTED_ROOTFOLDER)
            << "Delete nested item finished with error" << status << ".";
    } else if (record.isValid() && _propagator) {
        // Only a child the server no longer holds loses its row.
        if (!_propagator->_journalDb->deleteFileRecord(record._path, record._type == ItemTypeDirectory))
            qCWarning(PROPAGATE_REMOVE_ENCRYPTED_ROOTFOLDER)
                << "Failed to delete file record from local DB" << record._path;
        _propagator->_journalDb->commit(QStringLiteral("Remote Remove"));
    }

    // A failed child does not stop the queue. The remaining ones are still tried, and
    // _nestedItemFailed is looked at only when all have answered.
    if (!_pendingNestedItems.isEmpty()) {
        deleteNestedRemoteItem(_pendingNestedItems.takeFirst());
        return;
    }
    // With two DELETEs running and none waiting, the first reply leaves a count of 1 and does
    // nothing more; the second brings it to 0 and ends the phase.
    if (_nestedInFlight == 0)
        nestedItemsDone();
}

void PropagateRemoteDeleteEncryptedRootFolder::nestedItemsDone()
{
    if (_nestedItemFailed) {
        qCCritical(PROPAGATE_REMOVE_ENCRYPTED_ROOTFOLDER)
            << "Delete of nested items finished with error"
            << (_networkError != QNetworkReply::NoError ? int(_networkError) : int(_item->_httpErrorCode))
            << ". Failing the entire sequence.";
        taskFailed();
        return;
    }
    // A folder without metadata was never locked: the flag and the folder follow at once.
    if (!holdsLock()) {
        decryptAndRemoteDelete();
        return;
    }
    unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult::Success);
}

void PropagateRemoteDeleteEncryptedRootFolder::slotFolderUnLockFinished(
    const QByteArray &folderId, int statusCode)
{
    BasePropagateRemoteDeleteEncrypted::slotFolderUnLockFinished(folderId, statusCode);
    // An unlock can also follow a failed step, so a 200 alone is not enough: without the
    // _isTaskFailed test, the unlock after a rollback would lead on to deleting the folder.
    if (statusCode == 200 && !_isTaskFailed) {
        decryptAndRemoteDelete();
        return;
    }
    emitFinished(false);
}

void PropagateRemoteDeleteEncryptedRootFolder::decryptAndRemoteDelete()
{
    if (!_propagator || _item->_fileId.isEmpty()) {
        qCWarning(PROPAGATE_REMOVE_ENCRYPTED_ROOTFOLDER)
            << "no file id to clear the encryption flag of" << _item->_file;
        taskFailed();
        return;
    }
    // The flag is addressed by file id, not by path, hence the check above. The folder's DELETE
    // waits for the success reply; an error ends the job before that DELETE is sent.
    auto *job = new SetEncryptionFlagApiJob(
        _propagator->account(), _item->_fileId, SetEncryptionFlagApiJob::Clear, this);
    connect(job, &SetEncryptionFlagApiJob::success, this,
        [this](const QByteArray &) { deleteRemoteItem(_item->_file); });
    connect(job, &SetEncryptionFlagApiJob::error, this,
        [this](const QByteArray &, int httpReturnCode, const QString &errorMessage) {
            _item->_httpErrorCode = quint16(qMax(httpReturnCode, 0));
            storeFirstErrorString(errorMessage);
            taskFailed();
        });
    job->start();
}

} // namespace HVC
