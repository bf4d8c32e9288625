// The shared steps of the encrypted deletes.
#include "basepropagateremotedeleteencrypted.h"

#include "deletejob.h"
#include "foldermetadata.h"
#include "halvanepropagator.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QLoggingCategory>

#include <algorithm>

namespace HVC {

// Carries one encrypted delete through its network steps and leaves the order between them to the
// subclass. fetchMetadataForPath() builds the handler and routes its fetch and upload answers to
// the pure virtual slots. deleteRemoteItem() sends the request, and its answer leads through the
// journal cleanup to remoteItemDeleted() and the unlock. A fetch that cannot be set up or a DELETE
// that fails goes to taskFailed(), which unlocks with a rollback or reports the failure at once.
// The unlock slot here emits nothing, so after an unlock the subclass has to end the run.
Q_LOGGING_CATEGORY(ABSTRACT_PROPAGATE_REMOVE_ENCRYPTED, "brevora.sync.propagator.remove.encrypted")

BasePropagateRemoteDeleteEncrypted::BasePropagateRemoteDeleteEncrypted(
    HalvanePropagator *propagator, SyncFileItemPtr item, QObject *parent)
    : QObject(parent)
    , _propagator(propagator)
    , _item(std::move(item))
{
}

BasePropagateRemoteDeleteEncrypted::~BasePropagateRemoteDeleteEncrypted() = default;

// Splitting keeps empty parts: "a//b" is tested as "a", "" and "b", and a leading slash would add
// an empty first part. That is why deleteRemoteItem() strips the leading slash before asking.
bool BasePropagateRemoteDeleteEncrypted::isPlainServerPath(const QString &path)
{
    const auto parts = path.split(QLatin1Char('/'));
    return std::all_of(parts.cbegin(), parts.cend(), &FolderMetadata::isAcceptablePlainName);
}

// The first error wins, so a follow-up failure does not hide its cause. NoError doubles as the
// mark for "nothing stored yet".
void BasePropagateRemoteDeleteEncrypted::storeFirstError(QNetworkReply::NetworkError error)
{
    if (_networkError == QNetworkReply::NoError)
        _networkError = error;
}

void BasePropagateRemoteDeleteEncrypted::storeFirstErrorString(const QString &errorString)
{
    if (_errorString.isEmpty())
        _errorString = errorString;
}

void BasePropagateRemoteDeleteEncrypted::fetchMetadataForPath(const QString &path)
{
    qCDebug(ABSTRACT_PROPAGATE_REMOVE_ENCRYPTED) << "Folder is encrypted, let's fetch its metadata.";
    if (!_propagator) {
        taskFailed();
        return;
    }
    SyncJournalFileRecord topLevel;
    // The lookup can fail, or succeed and leave an invalid record. Both end the run, because the
    // handler needs the path of the top-level folder.
    if (!_propagator->_journalDb->getRootE2eFolderRecord(Utility::noLeadingSlashPath(path), &topLevel)
        || !topLevel.isValid()) {
        qCWarning(ABSTRACT_PROPAGATE_REMOVE_ENCRYPTED) << "No top-level encrypted folder above" << path;
        taskFailed();
        return;
    }
    // Assigning destroys a handler left from an earlier call, and its connections with it, so both
    // connections are made anew for each handler.
    _encryptedFolderMetadataHandler = std::make_unique<EncryptedFolderMetadataHandler>(_propagator->account(),
        _propagator->fullRemotePath(path), _propagator->remotePath(), _propagator->_journalDb,
        QString::fromUtf8(topLevel._path));
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::fetchFinished, this,
        &BasePropagateRemoteDeleteEncrypted::slotFetchMetadataJobFinished);
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::uploadFinished, this,
        &BasePropagateRemoteDeleteEncrypted::slotUpdateMetadataJobFinished);
    // Fetching comes after the connections, so no answer can arrive before its slot is in place.
    _encryptedFolderMetadataHandler->fetchMetadata(
        EncryptedFolderMetadataHandler::FetchMode::NonEmptyMetadata);
}

// Precondition: fetchMetadataForPath() has created the handler. The answer comes back in
// slotUpdateMetadataJobFinished().
void BasePropagateRemoteDeleteEncrypted::uploadMetadata(EncryptedFolderMetadataHandler::UploadMode mode)
{
    _encryptedFolderMetadataHandler->uploadMetadata(mode);
}

void BasePropagateRemoteDeleteEncrypted::deleteRemoteItem(const QString &filename)
{
    qCInfo(ABSTRACT_PROPAGATE_REMOVE_ENCRYPTED) << "Deleting nested encrypted item" << filename;
    // An empty path names the remote sync folder itself.
    if (!_propagator || Utility::noLeadingSlashPath(filename).isEmpty()) {
        qCWarning(ABSTRACT_PROPAGATE_REMOVE_ENCRYPTED)
            << "refusing to delete an empty path for" << _item->_file;
        taskFailed();
        return;
    }
    if (!isPlainServerPath(Utility::noLeadingSlashPath(filename))) {
        qCWarning(ABSTRACT_PROPAGATE_REMOVE_ENCRYPTED)
            << "refusing to delete" << filename << "for" << _item->_file << ": it leaves its folder";
        storeFirstErrorString(
            tr("The server name of %1 leads out of its folder; it was not deleted.").arg(_item->_file));
        taskFailed();
        return;
    }
    auto *job = new DeleteJob(_propagator->account(), _propagator->fullRemotePath(filename), {}, this);
    job->setSkipTrashbin(true);
    // The token goes along only when valid metadata is loaded; a run that fetched none sends the
    // DELETE without it.
    if (const auto metadata = folderMetadata(); metadata && metadata->isValid())
        job->setFolderToken(folderToken());
    connect(job, &DeleteJob::finishedSignal, this,
        &BasePropagateRemoteDeleteEncrypted::slotDeleteRemoteItemFinished);
    job->start();
}

// Finds its job through sender(), so it works only when invoked by a signal; a direct call ends in
// the null branch.
void BasePropagateRemoteDeleteEncrypted::slotDeleteRemoteItemFinished()
{
    auto *job = qobject_cast<DeleteJob *>(sender());
    if (!job || !job->reply()) {
        qCCritical(ABSTRACT_PROPAGATE_REMOVE_ENCRYPTED) << "Sender is not a DeleteJob instance.";
        taskFailed();
        return;
    }
    QNetworkReply *reply = job->reply();
    const QNetworkReply::NetworkError error = reply->error();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Filled in before the checks, so a failed item carries these values too. Without an HTTP
    // answer the attribute is invalid and the status becomes 0.
    _item->_httpErrorCode = quint16(status);
    _item->_responseTimeStamp = job->responseTimestamp();
    _item->_requestId = job->requestId();

    // Qt reports a 404 as ContentNotFoundError, which passes here, and the status test below
    // accepts 404 next to 204. Deleting something already gone therefore succeeds, while a 200 is
    // refused.
    if (error != QNetworkReply::NoError && error != QNetworkReply::ContentNotFoundError) {
        storeFirstErrorString(job->errorString());
        storeFirstError(error);
        taskFailed();
        return;
    }
    if (status != 204 && status != 404) {
        storeFirstErrorString(
            tr("Wrong HTTP code returned by server. Expected 204, but received \"%1 %2\".")
                .arg(status)
                .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()));
        taskFailed();
        return;
    }
    // Gone on the server either way: the records follow.
    if (_propagator) {
        // A file that replaces a folder takes the folder's records along.
        SyncJournalFileRecord record;
        // The journal is asked only when the item itself is no directory.
        const bool recursive = _item->isDirectory()
            || (_propagator->_journalDb->getFileRecord(_item->_originalFile, &record) && record.isValid()
                && record.isDirectory());
        // A journal failure is only logged: the server has already let go of the item, and the
        // folder still has to be unlocked.
        if (!_propagator->_journalDb->deleteFileRecord(_item->_originalFile, recursive))
            qCWarning(ABSTRACT_PROPAGATE_REMOVE_ENCRYPTED)
                << "Failed to delete file record from local DB" << _item->_originalFile;
        _propagator->_journalDb->commit(QStringLiteral("Remote Remove"));
    }
    remoteItemDeleted();
}

// An override has to unlock the folder or end the run itself, since nothing follows this call in
// slotDeleteRemoteItemFinished().
void BasePropagateRemoteDeleteEncrypted::remoteItemDeleted()
{
    unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult::Success);
}

void BasePropagateRemoteDeleteEncrypted::unlockFolder(
    EncryptedFolderMetadataHandler::UnlockFolderWithResult result)
{
    // taskFailed() asks holdsLock() before it calls here, so a failed run does not end up in these
    // two branches that report success.
    if (!_encryptedFolderMetadataHandler) {
        qCWarning(ABSTRACT_PROPAGATE_REMOVE_ENCRYPTED) << "Null _encryptedFolderMetadataHandler";
        emitFinished(true);
        return;
    }
    if (!_encryptedFolderMetadataHandler->isFolderLocked()) {
        emitFinished(true);
        return;
    }
    qCDebug(ABSTRACT_PROPAGATE_REMOVE_ENCRYPTED)
        << "Unlocking folder" << _encryptedFolderMetadataHandler->folderId();
    // The unique connection keeps a repeated call on the same handler from delivering
    // folderUnlocked twice.
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::folderUnlocked, this,
        &BasePropagateRemoteDeleteEncrypted::slotFolderUnLockFinished, Qt::UniqueConnection);
    // What was stored under the lock goes with a failure: the server's metadata then still names
    // every item it holds.
    _encryptedFolderMetadataHandler->setRollbackOnUnlock(
        result == EncryptedFolderMetadataHandler::UnlockFolderWithResult::Failure);
    // The rollback choice has to be set before this call starts the unlock.
    _encryptedFolderMetadataHandler->unlockFolder(result);
}

void BasePropagateRemoteDeleteEncrypted::taskFailed()
{
    qCWarning(ABSTRACT_PROPAGATE_REMOVE_ENCRYPTED) << "Task failed for job" << sender() << _item->_file;
    // Set before the unlock starts, so the flag already stands when folderUnlocked arrives and the
    // subclass picks the result.
    _isTaskFailed = true;
    // An unlock under way is not requested again. The failure is then reported at once, and
    // emitFinished() drops a later result.
    if (holdsLock() && !_encryptedFolderMetadataHandler->isUnlockRunning()) {
        unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult::Failure);
        return;
    }
    emitFinished(false);
}

void BasePropagateRemoteDeleteEncrypted::slotFolderUnLockFinished(const QByteArray &folderId, int statusCode)
{
    if (statusCode == 200) {
        qCDebug(ABSTRACT_PROPAGATE_REMOVE_ENCRYPTED) << "Folder id" << folderId << "successfully unlocked";
        return;
    }
    _item->_httpErrorCode = quint16(statusCode);
    // Assigned directly and not through storeFirstErrorString(): a failed unlock replaces an
    // earlier text.
    _errorString =
        tr("\"%1 Failed to unlock encrypted folder %2\".").arg(statusCode).arg(QString::fromUtf8(folderId));
    _item->_errorString = _errorString;
    // The handler is still reporting this unlock: no second one is asked for, the variant ends
    // the run.
    _isTaskFailed = true;
}

void BasePropagateRemoteDeleteEncrypted::emitFinished(bool success)
{
    if (_finishedEmitted)
        return;
    // Set before the emit, so a slot that leads back here during finished() causes no second
    // signal.
    _finishedEmitted = true;
    emit finished(success);
}

// Null without a handler and also while the handler has no metadata, so callers test the pointer
// before isValid().
QSharedPointer<FolderMetadata> BasePropagateRemoteDeleteEncrypted::folderMetadata() const
{
    if (!_encryptedFolderMetadataHandler)
        return {};
    const auto metadata = _encryptedFolderMetadataHandler->folderMetadata();
    if (!metadata)
        qCWarning(ABSTRACT_PROPAGATE_REMOVE_ENCRYPTED) << "Metadata is null!";
    return metadata;
}

QByteArray BasePropagateRemoteDeleteEncrypted::folderToken() const
{
    return _encryptedFolderMetadataHandler ? _encryptedFolderMetadataHandler->folderToken() : QByteArray();
}

// True implies that the handler exists, which lets taskFailed() dereference it right after this
// test.
bool BasePropagateRemoteDeleteEncrypted::holdsLock() const
{
    return _encryptedFolderMetadataHandler && _encryptedFolderMetadataHandler->isFolderLocked();
}

} // namespace HVC
