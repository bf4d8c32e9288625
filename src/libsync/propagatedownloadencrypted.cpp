// The encrypted download helper.
#include "propagatedownloadencrypted.h"

#include "clientsideencryption.h"
#include "foldermetadata.h"
#include "halvanepropagator.h"
#include "propagatedownloadfile.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QFile>
#include <QLoggingCategory>

namespace HVC {

Q_LOGGING_CATEGORY(lcPropagateDownloadEncrypted, "brevora.sync.propagator.download.encrypted", QtInfoMsg)

namespace {

    QString folderOf(const QString &path)
    {
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        return slash < 0 ? path : path.left(slash);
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

PropagateDownloadEncrypted::~PropagateDownloadEncrypted() = default;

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

bool PropagateDownloadEncrypted::decryptFile(QFile &tmpFile)
{
    const QString decryptedName = createDownloadTmpFileName(_item->_file + QLatin1String("_dec"));
    tmpFile.close();
    QFile output(_propagator->fullLocalPath(decryptedName));
    if (!EncryptionHelper::fileDecryption(
            _encryptedInfo.encryptionKey, _encryptedInfo.initializationVector, &tmpFile, &output)) {
        // What came out before the tag failed is unauthenticated: nobody may find it.
        output.close();
        QFile::remove(output.fileName());
        _errorString = tr("The content of %1 could not be decrypted: it does not match its key or was "
                          "changed on the way.")
                           .arg(_item->_file);
        qCWarning(lcPropagateDownloadEncrypted) << "Decryption failed for" << _item->_file;
        return false;
    }
    tmpFile.close();
    output.close();
    if (!tmpFile.remove()) {
        qCWarning(lcPropagateDownloadEncrypted) << "Failed to remove temporary file" << tmpFile.errorString();
        _errorString = tmpFile.errorString();
        QFile::remove(output.fileName());
        return false;
    }
    tmpFile.setFileName(output.fileName());
    return true;
}

} // namespace HVC
