// The encrypted download helper.
#include "propagatedownloadencrypted.h"

#include "clientsideencryption.h"
#include "foldermetadata.h"
#include "halvanepropagator.h"
#include "propagatedownloadfile.h"
#include "syncjournaldb.h"
#include "filesystembase.h"
#include "utility.h"

#include <QFile>
#include <QFutureWatcher>
#include <QLoggingCategory>
#include <QMutex>
#include <QtConcurrent>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace HVC {

Q_LOGGING_CATEGORY(lcPropagateDownloadEncrypted, "brevora.sync.propagator.download.encrypted", QtInfoMsg)

namespace {

    QString folderOf(const QString &path)
    {
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        return slash < 0 ? path : path.left(slash);
    }

}

// What the worker and the helper share: a helper gone before it took the plaintext leaves it to
// the worker, or finds it finished and removes it itself, so none is left behind.
struct PropagateDownloadEncrypted::Decryption
{
    QMutex mutex;
    bool finished = false;
    bool abandoned = false;
    // The plaintext's name below the sync folder's root, and the file made there.
    QString root;
    QByteArray output;
    quint64 device = 0;
    quint64 inode = 0;
};

namespace {

    // Removes the plaintext file the decryption made, while that file stands at its name, through
    // the folders' handles: a folder swapped for a link never leads the removal outside.
    void removeOutput(const PropagateDownloadEncrypted::Decryption &state)
    {
        FileSystem::RemovalHooks hooks;
        hooks.folders = FileSystem::RemovalHooks::Folders::Refused;
        hooks.mayRemove = [&state](const QByteArray &, const struct stat &info) {
            return S_ISREG(info.st_mode) && quint64(info.st_dev) == state.device
                && quint64(info.st_ino) == state.inode;
        };
        FileSystem::removeBelow(state.root, state.output, hooks);
    }

    // A QFile on a descriptor it owns from then on; the descriptor is closed when that fails.
    bool adopt(QFile &file, int fd, QIODevice::OpenMode mode)
    {
        if (file.open(fd, mode, QFileDevice::AutoCloseHandle))
            return true;
        ::close(fd);
        return false;
    }

    // Runs on a worker: touches nothing but its arguments, and owns the two descriptors.
    bool decryptInto(const QByteArray &key, const QByteArray &iv, int from, int to,
        const std::shared_ptr<PropagateDownloadEncrypted::Decryption> &state)
    {
        QFile input;
        QFile output;
        const bool opened = adopt(input, from, QIODevice::ReadOnly) & adopt(output, to, QIODevice::WriteOnly);
        const bool ok = opened && EncryptionHelper::fileDecryption(key, iv, &input, &output);
        output.close();
        // What came out before the tag failed is unauthenticated: nobody may find it.
        if (!ok)
            removeOutput(*state);
        QMutexLocker locker(&state->mutex);
        state->finished = true;
        if (state->abandoned)
            removeOutput(*state);
        return ok;
    }

}

PropagateDownloadEncrypted::PropagateDownloadEncrypted(
    HalvanePropagator *propagator, const QString &localParentPath, SyncFileItemPtr item, QObject *parent)
    : QObject(parent)
    , _propagator(propagator)
    , _localParentPath(localParentPath)
    , _item(std::move(item))
    , _info(_item->_file)
    , _remoteParentPath(folderOf(Utility::noLeadingSlashPath(propagator->remotePath())
          + (_item->_encryptedFileName.isEmpty() ? _item->_file : _item->_encryptedFileName)))
{
}

PropagateDownloadEncrypted::~PropagateDownloadEncrypted()
{
    if (!_decryption)
        return;
    QMutexLocker locker(&_decryption->mutex);
    _decryption->abandoned = true;
    if (_decryption->finished)
        removeOutput(*_decryption);
}

void PropagateDownloadEncrypted::start()
{
    const QString relative =
        Utility::fullRemotePathToRemoteSyncRootRelative(_remoteParentPath, _propagator->remotePath());
    SyncJournalFileRecord topLevel;
    if (!_propagator->_journalDb->getRootE2eFolderRecord(relative, &topLevel) || !topLevel.isValid()) {
        qCWarning(lcPropagateDownloadEncrypted) << "No top-level encrypted folder above" << relative;
        emit failed();
        return;
    }
    _encryptedFolderMetadataHandler = std::make_unique<EncryptedFolderMetadataHandler>(_propagator->account(),
        _remoteParentPath, _propagator->remotePath(), _propagator->_journalDb, topLevel.path());
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::fetchFinished, this,
        &PropagateDownloadEncrypted::slotFetchMetadataJobFinished);
    _encryptedFolderMetadataHandler->fetchMetadata(
        EncryptedFolderMetadataHandler::FetchMode::AllowEmptyMetadata);
}

void PropagateDownloadEncrypted::slotFetchMetadataJobFinished(int statusCode, const QString &message)
{
    if (statusCode != 200) {
        qCCritical(lcPropagateDownloadEncrypted)
            << "Failed to find encrypted metadata information of remote file" << _info.fileName() << message;
        _errorString = message;
        emit failed();
        return;
    }
    const auto metadata = _encryptedFolderMetadataHandler->folderMetadata();
    if (!metadata || !metadata->isValid()) {
        qCCritical(lcPropagateDownloadEncrypted)
            << "Failed to find encrypted metadata information of remote file" << _info.fileName();
        emit failed();
        return;
    }
    const QString name = _item->_encryptedFileName.section(QLatin1Char('/'), -1, -1);
    for (const auto &file : metadata->files()) {
        if (file.encryptedFilename == name) {
            _encryptedInfo = file;
            emit fileMetadataFound();
            return;
        }
    }
    qCCritical(lcPropagateDownloadEncrypted)
        << "Failed to find matching encrypted metadata for file, starting download of remote file"
        << _info.fileName();
    emit failed();
}

void PropagateDownloadEncrypted::decryptFile(const QString &downloadedFile)
{
    // Both files are reached beneath the sync folder's handle, the plaintext made new there: a
    // folder swapped for a link neither gives the input nor takes the decrypted bytes.
    const QString root = _propagator->localPath();
    const QString output =
        _propagator->fullLocalPath(createDownloadTmpFileName(_item->_file + QLatin1String("_dec")));
    const QByteArray downloaded =
        FileSystem::relativeBelow(root, downloadedFile).value_or(QByteArrayLiteral(".."));
    _decryption = std::make_shared<Decryption>();
    _decryption->root = root;
    _decryption->output = FileSystem::relativeBelow(root, output).value_or(QByteArrayLiteral(".."));
    QString openError;
    const int from = FileSystem::openBelow(root, downloaded, O_RDONLY | O_NONBLOCK | O_NOCTTY, 0, &openError);
    const int to = from < 0
        ? -1
        : FileSystem::openBelow(root, _decryption->output, O_WRONLY | O_CREAT | O_EXCL, 0666, &openError);
    struct stat made;
    if (to < 0 || ::fstat(to, &made) != 0) {
        if (from >= 0)
            ::close(from);
        if (to >= 0)
            ::close(to);
        qCWarning(lcPropagateDownloadEncrypted) << "Not decrypting" << _item->_file << ":" << openError;
        _decryption.reset();
        _errorString = openError.isEmpty()
            ? tr("The decrypted content of %1 has no place to go.").arg(_item->_file)
            : openError;
        QMetaObject::invokeMethod(
            this, [this] { emit decrypted(false); }, Qt::QueuedConnection);
        return;
    }
    _decryption->device = quint64(made.st_dev);
    _decryption->inode = quint64(made.st_ino);
    // A large file takes seconds to decrypt: never on the main thread.
    auto *watcher = new QFutureWatcher<bool>(this);
    connect(watcher, &QFutureWatcher<bool>::finished, this, [this, watcher, root, downloaded, output] {
        watcher->deleteLater();
        const bool ok = watcher->result();
        const std::shared_ptr<Decryption> decryption = std::exchange(_decryption, nullptr);
        if (!ok) {
            _errorString = tr("The content of %1 could not be decrypted: it does not match its key or was "
                              "changed on the way.")
                               .arg(_item->_file);
            qCWarning(lcPropagateDownloadEncrypted) << "Decryption failed for" << _item->_file;
            emit decrypted(false);
            return;
        }
        QString removeError;
        if (!FileSystem::removeFileBelow(root, downloaded, &removeError)) {
            qCWarning(lcPropagateDownloadEncrypted) << "Failed to remove temporary file" << removeError;
            _errorString = removeError;
            removeOutput(*decryption);
            emit decrypted(false);
            return;
        }
        _plaintextFile = output;
        _plaintextDevice = decryption->device;
        _plaintextInode = decryption->inode;
        emit decrypted(true);
    });
    watcher->setFuture(QtConcurrent::run(decryptInto, _encryptedInfo.encryptionKey,
        _encryptedInfo.initializationVector, from, to, _decryption));
}

} // namespace HVC
