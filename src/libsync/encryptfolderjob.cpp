// The folder encryption job.
#include "encryptfolderjob.h"

#include "clientsideencryptionjobs.h"
#include "encryptedfoldermetadatahandler.h"
#include "foldermetadata.h"
#include "halvanepropagator.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QLoggingCategory>

namespace HVC {

// Encrypts one folder as a chain of asynchronous steps, each started by the result of the one
// before. The encryption flag is set on the server first, then the journal record is marked, then
// a fresh metadata document is built and handed to the metadata handler to store. The journal also
// decides whether the folder is its own top level or lies under an encrypted one, which fixes the
// kind of document. The chain ends in the finished signal, with the status of the stored metadata
// on success and NotEncrypted on error.
Q_LOGGING_CATEGORY(lcEncryptFolderJob, "brevora.sync.propagator.encryptfolder", QtInfoMsg)

namespace {

    using ItemStatus = EncryptionStatusEnums::ItemEncryptionStatus;

    // The status of the metadata the server's encryption API has us write; a server that
    // reports no version still gets an encrypted record, since its flag was just set.
    ItemStatus serverEncryptionStatus(const AccountPtr &account)
    {
        const auto status = EncryptionStatusEnums::fromEndToEndEncryptionApiVersion(
            account->capabilities().clientSideEncryptionVersion());
        return status == ItemStatus::NotEncrypted ? ItemStatus::EncryptedMigratedV2_0 : status;
    }

}

EncryptFolderJob::EncryptFolderJob(const AccountPtr &account, SyncJournalDb *journal, const QString &path,
    const QString &plainPath, const QString &remoteSyncRootPath, const QByteArray &fileId,
    HalvanePropagator *propagator, SyncFileItemPtr item, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _journal(journal)
    , _path(path)
    , _plainPath(plainPath)
    , _remoteSyncRootPath(remoteSyncRootPath)
    , _fileId(fileId)
    , _propagator(propagator)
    , _item(std::move(item))
{
    // With a remote root of "/Docs" and a relative path of "a/b", the handler is given "Docs/a/b".
    const QString folderFullRemotePath =
        Utility::trailingSlashPath(Utility::noLeadingSlashPath(_remoteSyncRootPath)) + relativePath();
    // A failed journal lookup becomes an empty root path here, since a constructor cannot report
    // it. uploadMetadata() repeats the lookup and ends the job before the handler is used.
    _encryptedFolderMetadataHandler = std::make_unique<EncryptedFolderMetadataHandler>(
        _account, folderFullRemotePath, _remoteSyncRootPath, _journal, topLevelPath().value_or(QString()));
}

EncryptFolderJob::~EncryptFolderJob() = default;

QString EncryptFolderJob::relativePath() const
{
    return Utility::fullRemotePathToRemoteSyncRootRelative(workingPath(), _remoteSyncRootPath);
}

// An empty optional means that the journal is gone or the query failed, which callers must keep
// apart from "no encrypted folder above". For "a/b/c" under an encrypted "a" the result is "a";
// with no encrypted record it is "a/b/c" itself.
std::optional<QString> EncryptFolderJob::topLevelPath() const
{
    SyncJournalFileRecord rootRecord;
    if (!_journal || !_journal->getRootE2eFolderRecord(relativePath(), &rootRecord))
        return {};
    // Without an encrypted folder above it (or a record of its own), the folder is the
    // top-level one that holds the keys.
    if (!rootRecord.isValid() || !rootRecord.isE2eEncrypted())
        return relativePath();
    return rootRecord.path();
}

void EncryptFolderJob::start()
{
    slotSetEncryptionFlag();
}

void EncryptFolderJob::slotSetEncryptionFlag()
{
    // The request is a child of this job, so it cannot outlive it, and both outcomes are connected
    // before it starts.
    auto *job = new SetEncryptionFlagApiJob(_account, _fileId, SetEncryptionFlagApiJob::Set, this);
    connect(job, &SetEncryptionFlagApiJob::success, this, &EncryptFolderJob::slotEncryptionFlagSuccess);
    connect(job, &SetEncryptionFlagApiJob::error, this, &EncryptFolderJob::slotEncryptionFlagError);
    job->start();
}

void EncryptFolderJob::slotEncryptionFlagError(
    const QByteArray &folderId, int httpReturnCode, const QString &errorMessage)
{
    qCDebug(lcEncryptFolderJob) << "Error on the encryption flag of" << folderId
                                << "HTTP code:" << httpReturnCode;
    fail(errorMessage);
}

void EncryptFolderJob::slotEncryptionFlagSuccess(const QByteArray &folderId)
{
    if (!_journal) {
        qCWarning(lcEncryptFolderJob) << "The journal of" << workingPath() << "is gone";
        fail(QString());
        return;
    }
    SyncJournalFileRecord record;
    // A failed read is only logged: the record stays invalid and is handled below like a missing
    // one.
    if (!_journal->getFileRecord(workingPath(), &record))
        qCWarning(lcEncryptFolderJob) << "could not get file from local DB" << workingPath();

    const ItemStatus status = serverEncryptionStatus(_account);
    if (!record.isValid()) {
        if (_propagator && _item) {
            qCWarning(lcEncryptFolderJob)
                << "No valid record found in local DB for fileId" << folderId << "going to create it now...";
            // The status goes onto the item before updateMetadata() sees it. If the record read
            // back is already encrypted, the marking below is skipped and _recordMarked is not
            // set.
            _item->_e2eEncryptionStatus = status;
            if (_propagator->updateMetadata(*_item))
                (void)_journal->getFileRecord(workingPath(), &record);
        } else {
            qCWarning(lcEncryptFolderJob) << "No valid record found in local DB for fileId" << folderId;
        }
    }

    // The status the server speaks, so that a 1.2 folder is never read back as a 2.0 one.
    if (record.isValid() && !record.isE2eEncrypted()) {
        record._e2eEncryptionStatus = EncryptionStatusEnums::toDbEncryptionStatus(status);
        const auto written = _journal->setFileRecord(record);
        // Remembers that the mark comes from this job, because only then may
        // slotUploadMetadataFinished() correct it. A failed write is logged and the upload still
        // goes ahead.
        _recordMarked = bool(written);
        if (!written) {
            qCWarning(lcEncryptFolderJob)
                << "Error when setting the file record to the database" << record._path << written.error();
        }
    }
    uploadMetadata();
}

void EncryptFolderJob::uploadMetadata()
{
    const auto topLevel = topLevelPath();
    // A failed lookup must stop here: taken for "no encrypted parent", it could give a nested
    // folder a root document.
    if (!topLevel) {
        fail(QString());
        return;
    }
    const QString rootPath = RootEncryptedFolderInfo::createRootPath(relativePath(), *topLevel);
    const RootEncryptedFolderInfo rootInfo(rootPath);
    const auto folderType = rootPath == QLatin1String("/") ? FolderMetadata::FolderType::Root
                                                           : FolderMetadata::FolderType::Nested;
    // Both byte arrays are empty because there is no earlier document to read. The signal is
    // connected only after construction, so setupComplete has to arrive after the constructor
    // returns, or the job would never go on.
    _metadata = QSharedPointer<FolderMetadata>::create(
        _account, _remoteSyncRootPath, QByteArray(), rootInfo, QByteArray(), folderType);
    const QSharedPointer<FolderMetadata> metadata = _metadata;
    connect(metadata.data(), &FolderMetadata::setupComplete, this,
        [this, metadata] { metadataSetupComplete(metadata); });
}

void EncryptFolderJob::metadataSetupComplete(const QSharedPointer<FolderMetadata> &metadata)
{
    // Checked before the handler is involved, so a document that could not be built never leads to
    // a lock request.
    if (!metadata->isValid() || metadata->encryptedMetadata().isEmpty()) {
        fail(tr("Could not generate the metadata for encryption, Unlocking the folder.\n"
                "This can be an issue with your OpenSSL libraries."));
        return;
    }
    // Handing over the document and the folder id lets the upload run without a fetch before it.
    _encryptedFolderMetadataHandler->setPrefetchedMetadataAndId(metadata, _fileId);
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::uploadFinished, this,
        &EncryptFolderJob::slotUploadMetadataFinished);
    // This job sends no unlock of its own, so the handler must not keep the lock after the upload.
    _encryptedFolderMetadataHandler->uploadMetadata(
        EncryptedFolderMetadataHandler::UploadMode::DoNotKeepLock);
}

void EncryptFolderJob::slotUploadMetadataFinished(int statusCode, const QString &message)
{
    if (statusCode != 200) {
        qCWarning(lcEncryptFolderJob)
            << "Update metadata error for folder" << _encryptedFolderMetadataHandler->folderId()
            << "with error" << message;
        qCDebug(lcEncryptFolderJob) << "Unlocking the folder.";
        fail(message);
        return;
    }
    const auto metadata = _encryptedFolderMetadataHandler->folderMetadata();
    // The stored document's own status is preferred; the one derived from the server's version
    // only stands in when the handler holds no metadata.
    const ItemStatus status =
        metadata ? metadata->encryptedMetadataEncryptionStatus() : serverEncryptionStatus(_account);
    // The record this job marked says what was written, should the two ever differ.
    SyncJournalFileRecord record;
    // If the record was marked as 2.0 but the document reports 1.2, the record is rewritten as
    // 1.2. The comparison uses the database form of the status, as that is what the record holds.
    // The result of this write is ignored, and the job still reports success.
    if (_recordMarked && _journal && _journal->getFileRecord(workingPath(), &record) && record.isValid()
        && record._e2eEncryptionStatus != EncryptionStatusEnums::toDbEncryptionStatus(status)) {
        record._e2eEncryptionStatus = EncryptionStatusEnums::toDbEncryptionStatus(status);
        (void)_journal->setFileRecord(record);
    }
    emit finished(Success, status);
}

void EncryptFolderJob::fail(const QString &errorString)
{
    // Stored before the signal, so that a slot connected to finished can already read it. It is
    // empty when the journal was the cause.
    _errorString = errorString;
    emit finished(Error, ItemStatus::NotEncrypted);
}

} // namespace HVC
