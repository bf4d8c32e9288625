// The encrypted upload preparation.
#include "propagateuploadencrypted.h"

#include "clientsideencryption.h"
#include "filesystem.h"
#include "foldermetadata.h"
#include "foldermetadatatrust.h"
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

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace HVC {

Q_LOGGING_CATEGORY(lcPropagateUploadEncrypted, "brevora.sync.propagator.upload.encrypted", QtInfoMsg)

namespace {

    struct EncryptionResult
    {
        bool ok = false;
        QByteArray tag;
    };

    // Tries at random names before giving up on a folder that keeps having them.
    constexpr int temporaryNameAttempts = 8;

    // Runs on a worker: touches nothing but its arguments. `to` is the helper's own new file.
    EncryptionResult encryptFile(
        const QByteArray &key, const QByteArray &iv, const QString &from, const QString &to)
    {
        EncryptionResult result;
        QFile input(from);
        QFile output(to);
        // The helper made the output and removes it when it goes, maybe while this still runs
        // (an aborted run): a removed output is not made again, so nothing is left behind.
        result.ok = EncryptionHelper::fileEncryption(
            key, iv, &input, &output, result.tag, QIODevice::WriteOnly | QIODevice::ExistingOnly);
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
        _errorString = tr("The encrypted folder above %1 is not known.").arg(_item->_file);
        emit error();
        return;
    }
    _encryptedFolderMetadataHandler = std::make_unique<EncryptedFolderMetadataHandler>(_propagator->account(),
        _remoteParentAbsolutePath, _propagator->remotePath(), _propagator->_journalDb, topLevel.path());
    // The folder's entry in the journal keeps its id until the run ends, also when the user took
    // another folder at its place: the listing then names the folder.
    if (FolderMetadataTrust::mayNameFolderAt(_propagator->_journalDb, relative, _parentFolderId))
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
        _errorString = message;
        emit error();
        return;
    }
    const auto metadata = _encryptedFolderMetadataHandler->folderMetadata();
    if (!metadata || !metadata->isValid()) {
        qCWarning(lcPropagateUploadEncrypted)
            << "There was an error encrypting the file, aborting upload. Invalid metadata.";
        _errorString = metadata ? metadata->errorString() : QString();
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
    // Every upload has a key of its own: an entry's key may be one this device never made (a
    // dropped file's is its dropper's), and readers take the key from the entry anyway.
    _entry.encryptionKey = EncryptionHelper::generateRandom(16);
    if (!found) {
        _entry.encryptedFilename = QString::fromLatin1(EncryptionHelper::generateRandomFilename());
        _entry.originalFilename = fileName;
        QByteArray mimetype = QMimeDatabase().mimeTypeForFile(info).name().toLocal8Bit();
        if (mimetype == "inode/directory")
            mimetype = "httpd/unix-directory";
        _entry.mimetype = mimetype;
        _entry.authenticationTag.clear();
    }
    _entry.initializationVector = EncryptionHelper::generateRandom(16);
    // The server name becomes the item's server path and is recorded in the journal.
    if (!FolderMetadata::isAcceptablePlainName(_entry.encryptedFilename)) {
        qCWarning(lcPropagateUploadEncrypted)
            << "Refusing to upload" << _item->_file << "under the server name" << _entry.encryptedFilename;
        _errorString = tr("The folder's encrypted metadata names %1 by a path that leaves the folder.")
                           .arg(_item->_file);
        emit error();
        return;
    }
    if (_entry.encryptionKey.size() != 16 || _entry.initializationVector.size() != 16) {
        qCWarning(lcPropagateUploadEncrypted) << "There was an error encrypting the file, aborting upload.";
        _errorString = tr("The content of %1 could not be encrypted.").arg(_item->_file);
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
    if (!OwnerOnly::makeFolder(temporaryFolder()) || !createTemporaryFile()) {
        qCWarning(lcPropagateUploadEncrypted) << "There was an error encrypting the file, aborting upload.";
        _errorString = tr("No private temporary file for the encrypted content of %1.").arg(_item->_file);
        emit error();
        return;
    }
    _completeFileName = _temporaryFile;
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
        _errorString = tr("The content of %1 could not be encrypted.").arg(_item->_file);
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
            << "with error" << statusCode << message;
        fail(message);
        return;
    }
    // The server name is the entry's, never the temporary file's.
    const QFileInfo out(_completeFileName);
    emit finalized(Utility::trailingSlashPath(out.path()) + out.fileName(),
        Utility::trailingSlashPath(_remoteParentPath) + _entry.encryptedFilename,
        qulonglong(FileSystem::getSize(_completeFileName)));
}

void PropagateUploadEncrypted::fail(const QString &errorString)
{
    _errorString = errorString;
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

bool PropagateUploadEncrypted::createTemporaryFile()
{
    for (int attempt = 0; attempt < temporaryNameAttempts; ++attempt) {
        const QString path = temporaryFolder() + QStringLiteral("/upload-")
            + QString::fromLatin1(EncryptionHelper::generateRandomFilename());
        const int fd = ::open(
            QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            qCWarning(lcPropagateUploadEncrypted) << "Cannot create" << path << ":" << std::strerror(errno);
            return false;
        }
        struct stat info;
        const bool known = ::fstat(fd, &info) == 0;
        ::close(fd);
        if (!known) {
            ::unlink(QFile::encodeName(path).constData());
            return false;
        }
        _temporaryFile = path;
        _temporaryDevice = quint64(info.st_dev);
        _temporaryInode = quint64(info.st_ino);
        return true;
    }
    qCWarning(lcPropagateUploadEncrypted) << "No free temporary name in" << temporaryFolder();
    return false;
}

void PropagateUploadEncrypted::removeTemporaryFile()
{
    if (_temporaryFile.isEmpty())
        return;
    const QByteArray encoded = QFile::encodeName(_temporaryFile);
    struct stat info;
    // Only the file this helper created goes, never what may since stand in its place.
    if (::lstat(encoded.constData(), &info) == 0 && S_ISREG(info.st_mode)
        && quint64(info.st_dev) == _temporaryDevice && quint64(info.st_ino) == _temporaryInode)
        ::unlink(encoded.constData());
    _temporaryFile.clear();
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
