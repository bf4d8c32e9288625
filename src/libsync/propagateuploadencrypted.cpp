// The encrypted upload preparation.
#include "propagateuploadencrypted.h"

#include "clientsideencryption.h"
#include "filesystem.h"
#include "foldermetadata.h"
#include "halvanepropagator.h"
#include "owneronly.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QLoggingCategory>
#include <QMimeDatabase>
#include <QtConcurrent>

#include <unistd.h>

namespace HVC {

Q_LOGGING_CATEGORY(lcPropagateUploadEncrypted, "brevora.sync.propagator.upload.encrypted", QtInfoMsg)

namespace {

    struct EncryptionResult
    {
        bool ok = false;
        QByteArray tag;
    };

    // Runs on a worker: touches nothing but its arguments.
    EncryptionResult encryptFile(
        const QByteArray &key, const QByteArray &iv, const QString &from, const QString &to)
    {
        EncryptionResult result;
        if (!OwnerOnly::makeFile(to))
            return result;
        QFile input(from);
        QFile output(to);
        result.ok = EncryptionHelper::fileEncryption(key, iv, &input, &output, result.tag);
        return result;
    }

}

PropagateUploadEncrypted::PropagateUploadEncrypted(
    HalvanePropagator *propagator, const QString &remoteParentPath, SyncFileItemPtr item, QObject *parent)
    : QObject(parent)
    , _propagator(propagator)
    , _remoteParentPath(Utility::noLeadingSlashPath(remoteParentPath))
    , _item(std::move(item))
    , _remoteParentAbsolutePath(Utility::noTrailingSlashPath(
          Utility::trailingSlashPath(Utility::noLeadingSlashPath(propagator->remotePath()))
          + _remoteParentPath))
{
}

PropagateUploadEncrypted::~PropagateUploadEncrypted()
{
    removeTemporaryFile();
}

QString PropagateUploadEncrypted::temporaryFolder()
{
    return QDir::tempPath() + QStringLiteral("/tolvary-uploads-%1").arg(::getuid());
}

void PropagateUploadEncrypted::start()
{
    const QString relative =
        Utility::fullRemotePathToRemoteSyncRootRelative(_remoteParentAbsolutePath, _propagator->remotePath());
    SyncJournalFileRecord topLevel;
    if (!_propagator->_journalDb->getRootE2eFolderRecord(relative, &topLevel) || !topLevel.isValid()) {
        qCWarning(lcPropagateUploadEncrypted) << "No top-level encrypted folder above" << relative;
        emit error();
        return;
    }
    _encryptedFolderMetadataHandler = std::make_unique<EncryptedFolderMetadataHandler>(_propagator->account(),
        _remoteParentAbsolutePath, _propagator->remotePath(), _propagator->_journalDb, topLevel.path());
    _encryptedFolderMetadataHandler->setFolderId(_parentFolderId);
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::fetchFinished, this,
        &PropagateUploadEncrypted::slotFetchMetadataJobFinished);
    _encryptedFolderMetadataHandler->fetchMetadata(
        EncryptedFolderMetadataHandler::FetchMode::AllowEmptyMetadata);
}

void PropagateUploadEncrypted::slotFetchMetadataJobFinished(int statusCode, const QString &message)
{
    if (statusCode != 200) {
        qCDebug(lcPropagateUploadEncrypted) << "Fetching the metadata failed" << statusCode << message;
        emit error();
        return;
    }
    const auto metadata = _encryptedFolderMetadataHandler->folderMetadata();
    if (!metadata || !metadata->isValid()) {
        qCWarning(lcPropagateUploadEncrypted)
            << "There was an error encrypting the file, aborting upload. Invalid metadata.";
        emit error();
        return;
    }

    const QFileInfo info(_propagator->fullLocalPath(_item->_file));
    const QString fileName = info.fileName();
    bool found = false;
    // The last entry of that name is the one kept.
    for (const auto &file : metadata->files()) {
        if (file.originalFilename == fileName) {
            _entry = file;
            found = true;
        }
    }
    if (!found) {
        _entry.encryptionKey = EncryptionHelper::generateRandom(16);
        _entry.encryptedFilename = QString::fromLatin1(EncryptionHelper::generateRandomFilename());
        _entry.originalFilename = fileName;
        QByteArray mimetype = QMimeDatabase().mimeTypeForFile(info).name().toLocal8Bit();
        if (mimetype == "inode/directory")
            mimetype = "httpd/unix-directory";
        _entry.mimetype = mimetype;
        _entry.authenticationTag.clear();
    }
    _entry.initializationVector = EncryptionHelper::generateRandom(16);
    if (_entry.encryptionKey.size() != 16 || _entry.initializationVector.size() != 16
        || _entry.encryptedFilename.isEmpty()) {
        qCWarning(lcPropagateUploadEncrypted) << "There was an error encrypting the file, aborting upload.";
        emit error();
        return;
    }

    _item->_encryptedFileName = Utility::trailingSlashPath(_remoteParentPath) + _entry.encryptedFilename;
    _item->_e2eEncryptionStatusRemote = metadata->existingMetadataEncryptionStatus();
    _item->_e2eEncryptionServerCapability = EncryptionStatusEnums::fromEndToEndEncryptionApiVersion(
        _propagator->account()->capabilities().clientSideEncryptionVersion());

    _isDirectory = info.isDir();
    if (_isDirectory) {
        _completeFileName = _entry.encryptedFilename;
        storeEntry();
        return;
    }
    if (!OwnerOnly::makeFolder(temporaryFolder())) {
        qCWarning(lcPropagateUploadEncrypted) << "There was an error encrypting the file, aborting upload.";
        emit error();
        return;
    }
    _completeFileName = temporaryFolder() + QLatin1Char('/') + _entry.encryptedFilename;
    // A large file takes seconds to encrypt: never on the main thread.
    auto *watcher = new QFutureWatcher<EncryptionResult>(this);
    connect(watcher, &QFutureWatcher<EncryptionResult>::finished, this, [this, watcher] {
        watcher->deleteLater();
        const EncryptionResult result = watcher->result();
        encryptionFinished(result.ok, result.tag);
    });
    watcher->setFuture(QtConcurrent::run(encryptFile, _entry.encryptionKey, _entry.initializationVector,
        info.absoluteFilePath(), _completeFileName));
}

void PropagateUploadEncrypted::encryptionFinished(bool ok, const QByteArray &tag)
{
    if (!ok) {
        qCWarning(lcPropagateUploadEncrypted) << "There was an error encrypting the file, aborting upload.";
        removeTemporaryFile();
        emit error();
        return;
    }
    _entry.authenticationTag = tag;
    storeEntry();
}

void PropagateUploadEncrypted::storeEntry()
{
    _encryptedFolderMetadataHandler->folderMetadata()->addEncryptedFile(_entry);
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::uploadFinished, this,
        &PropagateUploadEncrypted::slotUploadMetadataFinished);
    _encryptedFolderMetadataHandler->uploadMetadata(EncryptedFolderMetadataHandler::UploadMode::KeepLock);
}

void PropagateUploadEncrypted::slotUploadMetadataFinished(int statusCode, const QString &message)
{
    if (statusCode != 200) {
        qCWarning(lcPropagateUploadEncrypted)
            << "Update metadata error for folder" << _encryptedFolderMetadataHandler->folderId()
            << "with error" << message;
        fail();
        return;
    }
    const QFileInfo out(_completeFileName);
    emit finalized(Utility::trailingSlashPath(out.path()) + out.fileName(),
        Utility::trailingSlashPath(_remoteParentPath) + out.fileName(),
        qulonglong(FileSystem::getSize(_completeFileName)));
}

void PropagateUploadEncrypted::fail()
{
    removeTemporaryFile();
    if (!_encryptedFolderMetadataHandler || !_encryptedFolderMetadataHandler->isFolderLocked()) {
        emit error();
        return;
    }
    // The lock this helper took goes, and with it anything stored under it.
    connect(
        _encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::folderUnlocked, this,
        [this](const QByteArray &, int) { emit error(); }, Qt::SingleShotConnection);
    _encryptedFolderMetadataHandler->setRollbackOnUnlock(true);
    _encryptedFolderMetadataHandler->unlockFolder(
        EncryptedFolderMetadataHandler::UnlockFolderWithResult::Failure);
}

void PropagateUploadEncrypted::unlockFolder(bool rollback)
{
    removeTemporaryFile();
    if (!_encryptedFolderMetadataHandler) {
        emit folderUnlocked(QByteArray(), 204);
        return;
    }
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::folderUnlocked, this,
        &PropagateUploadEncrypted::folderUnlocked, Qt::UniqueConnection);
    _encryptedFolderMetadataHandler->setRollbackOnUnlock(rollback);
    _encryptedFolderMetadataHandler->unlockFolder(rollback
            ? EncryptedFolderMetadataHandler::UnlockFolderWithResult::Failure
            : EncryptedFolderMetadataHandler::UnlockFolderWithResult::Success);
}

void PropagateUploadEncrypted::removeTemporaryFile()
{
    if (!_isDirectory && !_completeFileName.isEmpty() && QFile::exists(_completeFileName))
        QFile::remove(_completeFileName);
}

bool PropagateUploadEncrypted::isFolderLocked() const
{
    return _encryptedFolderMetadataHandler && _encryptedFolderMetadataHandler->isFolderLocked();
}

bool PropagateUploadEncrypted::isUnlockRunning() const
{
    return _encryptedFolderMetadataHandler && _encryptedFolderMetadataHandler->isUnlockRunning();
}

QByteArray PropagateUploadEncrypted::folderToken() const
{
    return _encryptedFolderMetadataHandler ? _encryptedFolderMetadataHandler->folderToken() : QByteArray();
}

} // namespace HVC
