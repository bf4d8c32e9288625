// The encrypted delete of one item.
#include "propagateremotedeleteencrypted.h"

#include "foldermetadata.h"
#include "halvanepropagator.h"
#include "syncoptions.h"

#include <QFileInfo>
#include <QLoggingCategory>

namespace HVC {

// Deletes one item inside an encrypted folder and takes its entry out of that folder's metadata.
// The steps run as a chain, each begun when the one before reports its result: fetch the parent's
// metadata, drop the entry in memory, lock the folder, delete the item, store the changed
// metadata, unlock. _entryRemoved carries from the fetch to the deletion whether there is changed
// metadata to store. Without an entry to drop, the deletion goes out with no lock taken here.
Q_LOGGING_CATEGORY(PROPAGATE_REMOVE_ENCRYPTED, "brevora.sync.propagator.remove.encrypted")

void PropagateRemoteDeleteEncrypted::start()
{
    const QString &serverPath = _item->_encryptedFileName;
    const qsizetype slash = serverPath.lastIndexOf(QLatin1Char('/'));
    // For "a1/b2/c3" the slash is at 5 and the parent is "a1/b2"; "c3" gives -1 and "/c3" gives 0,
    // neither of which names a parent folder.
    if (slash <= 0) {
        qCWarning(PROPAGATE_REMOVE_ENCRYPTED) << "no encrypted parent folder in" << serverPath;
        taskFailed();
        return;
    }
    // Refused before the metadata loses the entry: the item stays as it is on both sides.
    if (!isPlainServerPath(serverPath)) {
        qCWarning(PROPAGATE_REMOVE_ENCRYPTED)
            << "refusing the server path" << serverPath << "of" << _item->_file;
        storeFirstErrorString(
            tr("The server name of %1 leads out of its folder; it was not deleted.").arg(_item->_file));
        taskFailed();
        return;
    }
    fetchMetadataForPath(serverPath.left(slash));
}

void PropagateRemoteDeleteEncrypted::slotFetchMetadataJobFinished(int statusCode, const QString &message)
{
    if (statusCode == 404) {
        qCDebug(PROPAGATE_REMOVE_ENCRYPTED)
            << "Metadata not found, but let's proceed with removing the file anyway.";
        deleteRemoteItem(_item->_encryptedFileName);
        return;
    }
    const auto metadata = folderMetadata();
    // Stops before the lock and the deletion, so the item stays on the server.
    if (statusCode != 200 || !metadata || !metadata->isValid()) {
        qCWarning(PROPAGATE_REMOVE_ENCRYPTED)
            << "no metadata for the folder of" << _item->_file << statusCode << message;
        storeFirstErrorString(message);
        taskFailed();
        return;
    }
    qCDebug(PROPAGATE_REMOVE_ENCRYPTED) << "Metadata Received, preparing it for removal of the file";

    // Entries are matched by the plain local name, as the last part of _encryptedFileName is the
    // server's name for the item.
    QString name = QFileInfo(_propagator->fullLocalPath(_item->_file)).fileName();
    // The metadata knows a placeholder by the name of its file.
    const auto &vfs = _propagator->syncOptions()._vfs;
    if (_item->_type == ItemTypeVirtualFile && vfs && vfs->mode() == Vfs::WithSuffix
        && name.endsWith(vfs->fileSuffix()))
        name.chop(vfs->fileSuffix().size());

    // A copy of the list, so that file stays valid while removeEncryptedFile changes the metadata.
    const auto files = metadata->files();
    for (const auto &file : files) {
        if (file.originalFilename == name) {
            metadata->removeEncryptedFile(file);
            _entryRemoved = true;
            connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::folderLocked,
                this, [this](int code, const QString &lockMessage) {
                    if (code != 200) {
                        qCWarning(PROPAGATE_REMOVE_ENCRYPTED) << "locking the folder of" << _item->_file
                                                              << "failed with" << code << lockMessage;
                        // A negative code becomes 0 first: cast directly, -1 would turn into
                        // 65535.
                        _item->_httpErrorCode = quint16(qMax(code, 0));
                        storeFirstErrorString(
                            lockMessage.isEmpty() ? tr("Error locking the encrypted folder.") : lockMessage);
                        taskFailed();
                        return;
                    }
                    deleteRemoteItem(_item->_encryptedFileName);
                });
            _encryptedFolderMetadataHandler->lockFolderOnly();
            return;
        }
    }
    deleteRemoteItem(_item->_encryptedFileName);
}

void PropagateRemoteDeleteEncrypted::remoteItemDeleted()
{
    // Storing needs both a changed metadata and the folder's lock; otherwise the base class
    // finishes the deletion.
    if (!_entryRemoved || !holdsLock()) {
        BasePropagateRemoteDeleteEncrypted::remoteItemDeleted();
        return;
    }
    qCDebug(PROPAGATE_REMOVE_ENCRYPTED) << "Item deleted, storing the metadata without it.";
    // The lock outlasts the upload, and slotUpdateMetadataJobFinished releases it whatever the
    // upload's result.
    uploadMetadata(EncryptedFolderMetadataHandler::UploadMode::KeepLock);
}

void PropagateRemoteDeleteEncrypted::slotUpdateMetadataJobFinished(int statusCode, const QString &message)
{
    // The item is gone already: the next run's discovery finds the entry left behind and has it
    // dropped.
    if (statusCode != 200) {
        qCWarning(PROPAGATE_REMOVE_ENCRYPTED)
            << "storing the metadata without" << _item->_file << "failed with" << statusCode << message;
        if (_propagator)
            _propagator->_followUpSyncNeeded = true;
    }
    unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult::Success);
}

void PropagateRemoteDeleteEncrypted::slotFolderUnLockFinished(const QByteArray &folderId, int statusCode)
{
    BasePropagateRemoteDeleteEncrypted::slotFolderUnLockFinished(folderId, statusCode);
    // The result goes out only after the unlock has been answered; PropagateRemoteDelete ends the
    // item's job on this signal.
    emitFinished(!_isTaskFailed);
}

} // namespace HVC
