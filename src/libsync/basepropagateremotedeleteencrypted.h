// What the encrypted deletes share: the folder's metadata cycle, the DELETE under the folder's
// lock token, the journal update, the unlock and the first error seen.
#pragma once

#include "encryptedfoldermetadatahandler.h"
#include "syncfileitem.h"
#include "tolvarysynclib.h"

#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QString>

#include <memory>

namespace HVC {

class FolderMetadata;
class HalvanePropagator;

// Main thread only. Created and owned by the remote-delete job of one item; start() once, then
// finished(bool) arrives exactly once. A failure after the lock was taken unlocks with a rollback,
// so the server keeps metadata that still names everything it holds. Owns its metadata handler;
// its DELETE requests are its children.
class TOLVARYSYNC_EXPORT BasePropagateRemoteDeleteEncrypted : public QObject
{
    Q_OBJECT
public:
    BasePropagateRemoteDeleteEncrypted(HalvanePropagator *propagator, SyncFileItemPtr item, QObject *parent);
    ~BasePropagateRemoteDeleteEncrypted() override;

    virtual void start() = 0;

    // Whether each "/"-separated part of a server path is one plain name: a path recorded from a
    // document that would lead out of its folder is never sent.
    static bool isPlainServerPath(const QString &path);

    [[nodiscard]] QNetworkReply::NetworkError networkError() const { return _networkError; }
    [[nodiscard]] QString errorString() const { return _errorString; }

signals:
    void finished(bool success);

protected slots:
    virtual void slotFolderUnLockFinished(const QByteArray &folderId, int statusCode);
    virtual void slotFetchMetadataJobFinished(int statusCode, const QString &message) = 0;
    virtual void slotUpdateMetadataJobFinished(int statusCode, const QString &message) = 0;
    void slotDeleteRemoteItemFinished();

protected:
    void storeFirstError(QNetworkReply::NetworkError error);
    void storeFirstErrorString(const QString &errorString);

    // path: the encrypted folder below the sync root, in the names the server uses.
    void fetchMetadataForPath(const QString &path);
    void uploadMetadata(EncryptedFolderMetadataHandler::UploadMode mode);
    // filename: below the sync root, in server names; never empty (that is the sync root).
    void deleteRemoteItem(const QString &filename);
    // The item is gone on the server and from the journal; by default the folder is unlocked.
    virtual void remoteItemDeleted();
    // Without a held lock this ends the run at once with success.
    void unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult result);
    // Ends the run as failed, after unlocking with a rollback when the lock is held.
    void taskFailed();
    // Emits finished at most once.
    void emitFinished(bool success);

    [[nodiscard]] QSharedPointer<FolderMetadata> folderMetadata() const;
    [[nodiscard]] QByteArray folderToken() const;
    [[nodiscard]] bool holdsLock() const;

    QPointer<HalvanePropagator> _propagator;
    SyncFileItemPtr _item;
    bool _isTaskFailed = false;
    QNetworkReply::NetworkError _networkError = QNetworkReply::NoError;
    QString _errorString;
    std::unique_ptr<EncryptedFolderMetadataHandler> _encryptedFolderMetadataHandler;

private:
    bool _finishedEmitted = false;
};

} // namespace HVC
