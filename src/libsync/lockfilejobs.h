// Locks or unlocks one file on the server. This is the minimal form the account needs: the
// request itself comes with the file-lock feature, so start() reports that locking is not
// available.
#pragma once

#include "abstractnetworkjob.h"
#include "syncenums.h"

namespace HVC {

class SyncJournalDb;

// Deletes itself after it has reported once.
class TOLVARYSYNC_EXPORT LockFileJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    LockFileJob(const AccountPtr account, SyncJournalDb *const journal, const QString &path,
        const QString &remoteSyncPathWithTrailingSlash, const QString &localSyncPath, const QString &etag,
        const SyncFileItemEnums::LockStatus requestedLockState, const SyncFileItemEnums::LockOwnerType lockOwnerType,
        QObject *parent = nullptr);

    void start() override;

signals:
    void finishedWithError(int httpErrorCode, const QString &errorString, const QString &lockOwnerName);
    void finishedWithoutError();

private:
    bool finished() override;

    SyncJournalDb *_journal;
    SyncFileItemEnums::LockStatus _requestedLockState;
    SyncFileItemEnums::LockOwnerType _requestedLockOwnerType;
    QString _remoteSyncPathWithTrailingSlash;
    QString _localSyncPath;
    QString _etag;
};

} // namespace HVC
