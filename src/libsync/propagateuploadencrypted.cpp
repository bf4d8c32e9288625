// The encrypted upload preparation.
#include "propagateuploadencrypted.h"

#include "clientsideencryption.h"
#include "clientsideencryptionjobs.h"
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
#include <QScopeGuard>
#include <QtConcurrent>

#include <cerrno>
#include <cstring>
#include <utility>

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

    // Bytes at the start of the file that name its type where its name does not.
    constexpr qint64 mimeSniffBytes = 16 * 1024;

    // A QFile on a descriptor it owns from then on; the descriptor is closed when that fails.
    bool adopt(QFile &file, int fd, QIODevice::OpenMode mode)
    {
        if (file.open(fd, mode, QFileDevice::AutoCloseHandle))
            return true;
        ::close(fd);
        return false;
    }

    // Runs on a worker: touches nothing but its arguments, and owns the two descriptors: the
    // local file as checked, and the helper's own new file. The helper removes that file when it
    // goes, maybe while this still runs (an aborted run): the bytes then go to no name.
    EncryptionResult encryptFile(const QByteArray &key, const QByteArray &iv, int from, int to)
    {
        EncryptionResult result;
        QFile input;
        QFile output;
        const bool opened = adopt(input, from, QIODevice::ReadOnly) & adopt(output, to, QIODevice::WriteOnly);
        result.ok = opened && EncryptionHelper::fileEncryption(key, iv, &input, &output, result.tag);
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

    // The local entry is looked at, and a file opened, beneath the sync folder's handle: a folder
    // swapped for a link gives no outside file to encrypt and send. A file must be the one
    // discovery saw.
    const QString root = _propagator->localPath();
    const QByteArray relative = QFile::encodeName(_item->_file);
    const QString fileName = QFileInfo(_item->_file).fileName();
    struct stat local;
    QString unreachable;
    if (!FileSystem::statBelow(root, relative, &local, &unreachable)) {
        fail(unreachable);
        return;
    }
    _isDirectory = S_ISDIR(local.st_mode);
    int input = -1;
    if (!_isDirectory) {
        // The worker reads and closes a descriptor of its own; the upload keeps the file open.
        _plaintext = UploadSource::openBelow(root, _item->_file, _item->_device, _item->_inode, &unreachable);
        input = _plaintext ? ::fcntl(_plaintext->descriptor(), F_DUPFD_CLOEXEC, 0) : -1;
        if (input < 0) {
            if (_plaintext)
                unreachable = QString::fromLocal8Bit(std::strerror(errno));
            qCWarning(lcPropagateUploadEncrypted) << "Not encrypting" << _item->_file << ":" << unreachable;
            _propagator->_followUpSyncNeeded = true;
            fail(unreachable);
            return;
        }
        _item->_inode = _plaintext->inode();
        _item->_device = _plaintext->device();
    }
    // Closed on every way out below that does not hand it to the worker.
    auto closeInput = qScopeGuard([&input] {
        if (input >= 0)
            ::close(input);
    });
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
    }
    // An entry of the other kind (left by a run that failed before its folder or file reached
    // the server) is taken over as what goes up now: listed as it was, a file would have no key
    // and a folder would be a file. The server refuses a PUT onto a folder or a MKCOL onto a file
    // it does hold, and the document is then rolled back.
    if (!found || _entry.isDirectory() != _isDirectory) {
        _entry.mimetype = _isDirectory ? QByteArray("httpd/unix-directory") : mimeTypeOf(input, fileName);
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

    if (_isDirectory) {
        _completeFileName = _entry.encryptedFilename;
        storeEntry();
        return;
    }
    const int output = OwnerOnly::makeFolder(temporaryFolder()) ? createTemporaryFile() : -1;
    if (output < 0) {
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
    watcher->setFuture(QtConcurrent::run(
        encryptFile, _entry.encryptionKey, _entry.initializationVector, std::exchange(input, -1), output));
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
    // A folder without a document lost the end of its creation, its encryption flag perhaps with
    // it: its first document goes up only once it is marked, as at its creation. Once it has a
    // document, no later run would find it to complete.
    if (_encryptedFolderMetadataHandler->isNewMetadataCreated() && !_folderMarked) {
        const QByteArray folderId = _encryptedFolderMetadataHandler->folderId();
        auto *job =
            new SetEncryptionFlagApiJob(_propagator->account(), folderId, SetEncryptionFlagApiJob::Set, this);
        connect(job, &SetEncryptionFlagApiJob::success, this, [this] {
            _folderMarked = true;
            storeEntry();
        });
        connect(job, &SetEncryptionFlagApiJob::error, this,
            [this](const QByteArray &id, int httpReturnCode, const QString &message) {
                qCWarning(lcPropagateUploadEncrypted)
                    << "Marking the folder" << id << "encrypted failed with" << httpReturnCode << message;
                fail(message);
            });
        job->start();
        return;
    }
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
    struct stat written;
    const qulonglong size = _ciphertext && _ciphertext->now(&written) ? qulonglong(written.st_size) : 0;
    emit finalized(Utility::trailingSlashPath(out.path()) + out.fileName(),
        Utility::trailingSlashPath(_remoteParentPath) + _entry.encryptedFilename, size);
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

QByteArray PropagateUploadEncrypted::mimeTypeOf(int file, const QString &fileName)
{
    QByteArray head(mimeSniffBytes, Qt::Uninitialized);
    const ssize_t read = ::pread(file, head.data(), size_t(head.size()), 0);
    head.truncate(read > 0 ? qsizetype(read) : 0);
    return QMimeDatabase().mimeTypeForFileNameAndData(fileName, head).name().toLocal8Bit();
}

int PropagateUploadEncrypted::createTemporaryFile()
{
    for (int attempt = 0; attempt < temporaryNameAttempts; ++attempt) {
        const QString path = temporaryFolder() + QStringLiteral("/upload-")
            + QString::fromLatin1(EncryptionHelper::generateRandomFilename());
        const int fd = ::open(
            QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            qCWarning(lcPropagateUploadEncrypted) << "Cannot create" << path << ":" << std::strerror(errno);
            return -1;
        }
        QString error;
        // The upload reads the ciphertext from this descriptor, never by its name.
        _ciphertext = UploadSource::adopt(::fcntl(fd, F_DUPFD_CLOEXEC, 0), path, &error);
        if (!_ciphertext) {
            qCWarning(lcPropagateUploadEncrypted) << "Cannot keep" << path << "open:" << error;
            ::close(fd);
            ::unlink(QFile::encodeName(path).constData());
            return -1;
        }
        const struct stat &info = _ciphertext->opened();
        _temporaryFile = path;
        _temporaryDevice = quint64(info.st_dev);
        _temporaryInode = quint64(info.st_ino);
        return fd;
    }
    qCWarning(lcPropagateUploadEncrypted) << "No free temporary name in" << temporaryFolder();
    return -1;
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
