// The encrypted download helper.
#include "propagatedownloadencrypted.h"

#include "clientsideencryption.h"
#include "foldermetadata.h"
#include "halvanepropagator.h"
#include "propagatedownloadfile.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QFile>
#include <QFutureWatcher>
#include <QLoggingCategory>
#include <QMutex>
#include <QtConcurrent>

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
    QString output;
};

namespace {

    // Runs on a worker: touches nothing but its arguments.
    bool decryptInto(const QByteArray &key, const QByteArray &iv, const QString &from,
        const std::shared_ptr<PropagateDownloadEncrypted::Decryption> &state)
    {
        QFile input(from);
        QFile output(state->output);
        const bool ok = EncryptionHelper::fileDecryption(key, iv, &input, &output);
        output.close();
        // What came out before the tag failed is unauthenticated: nobody may find it.
        if (!ok)
            QFile::remove(state->output);
        QMutexLocker locker(&state->mutex);
        state->finished = true;
        if (state->abandoned)
            QFile::remove(state->output);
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
        QFile::remove(_decryption->output);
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
    _decryption = std::make_shared<Decryption>();
    _decryption->output =
        _propagator->fullLocalPath(createDownloadTmpFileName(_item->_file + QLatin1String("_dec")));
    // A large file takes seconds to decrypt: never on the main thread.
    auto *watcher = new QFutureWatcher<bool>(this);
    connect(watcher, &QFutureWatcher<bool>::finished, this, [this, watcher, downloadedFile] {
        watcher->deleteLater();
        const bool ok = watcher->result();
        const QString output = _decryption->output;
        _decryption.reset();
        if (!ok) {
            _errorString = tr("The content of %1 could not be decrypted: it does not match its key or was "
                              "changed on the way.")
                               .arg(_item->_file);
            qCWarning(lcPropagateDownloadEncrypted) << "Decryption failed for" << _item->_file;
            emit decrypted(false);
            return;
        }
        QFile downloaded(downloadedFile);
        if (!downloaded.remove()) {
            qCWarning(lcPropagateDownloadEncrypted)
                << "Failed to remove temporary file" << downloaded.errorString();
            _errorString = downloaded.errorString();
            QFile::remove(output);
            emit decrypted(false);
            return;
        }
        _plaintextFile = output;
        emit decrypted(true);
    });
    watcher->setFuture(QtConcurrent::run(decryptInto, _encryptedInfo.encryptionKey,
        _encryptedInfo.initializationVector, downloadedFile, _decryption));
}

} // namespace HVC
