// The leaf job that creates on the server a folder that is new here.
#pragma once

#include "propagateitemjob.h"

#include <QNetworkReply>
#include <QPointer>

namespace HVC {

class AbstractNetworkJob;
class PropagateUploadEncrypted;
class SyncJournalFileRecord;

// Optionally deletes the server file the folder replaces, sends MKCOL, reads the new folder's
// permissions and share state with a PROPFIND and writes its journal record without an ETag (the
// directory job writes it again after the contents). A folder that already exists (405) counts
// only once a PROPFIND confirms it is a folder. Listed in the propagator's active jobs while a
// request runs.
class TOLVARYSYNC_EXPORT PropagateRemoteMkdir : public PropagateItemJob
{
    Q_OBJECT

public:
    using PropagateItemJob::PropagateItemJob;

    bool isLikelyFinishedQuickly() override { return true; }
    // Set by the propagator for a type change: the server's file at the path is deleted first.
    void setDeleteExisting(bool enabled) { _deleteExisting = enabled; }
    // Releases a lock still held on an encrypted parent first, undoing what was stored under it.
    void done(SyncFileItem::Status status, const QString &errorString, ErrorCategory category) override;

public slots:
    void start() override;
    void abort(HVC::PropagatorJob::AbortType abortType) override;

private slots:
    void slotDeleteJobFinished();
    void slotMkdir();
    void slotStartMkcolJob();
    void slotMkcolJobFinished();

private:
    void startEncryptedMkdir(const SyncJournalFileRecord &parentRecord);
    // serverPath: relative to the remote sync folder.
    void startMkcolJob(const QString &serverPath);
    // Makes the new folder an encrypted one of its own, then ends the item.
    void encryptFolder(const QString &requestPath);
    void finalizeMkColJob(
        QNetworkReply::NetworkError error, const QString &reasonPhrase, const QString &requestPath);
    void readFolderProperties(const QString &requestPath, bool confirmFolder);
    void propertiesReceived(const QVariantMap &properties, bool confirmFolder);
    void success();
    // Leaves the active job list, then ends the item.
    void finish(SyncFileItem::Status status, const QString &errorString, ErrorCategory category);

    QPointer<AbstractNetworkJob> _job;
    // Inside an encrypted folder: the new folder's entry in the parent's metadata and its lock.
    PropagateUploadEncrypted *_uploadEncryptedHelper = nullptr;
    bool _encryptedParentUnlocked = false;
    // The folder's path below the WebDAV root, as created.
    QString _folderRequestPath;
    bool _deleteExisting = false;
};

} // namespace HVC
