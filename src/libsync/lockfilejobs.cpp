// File lock job.
#include "lockfilejobs.h"

namespace HVC {

LockFileJob::LockFileJob(const AccountPtr account, SyncJournalDb *const journal, const QString &path,
    const QString &remoteSyncPathWithTrailingSlash, const QString &localSyncPath, const QString &etag,
    const SyncFileItemEnums::LockStatus requestedLockState, const SyncFileItemEnums::LockOwnerType lockOwnerType,
    QObject *parent)
    : AbstractNetworkJob(account, path, parent)
    , _journal(journal)
    , _requestedLockState(requestedLockState)
    , _requestedLockOwnerType(lockOwnerType)
    , _remoteSyncPathWithTrailingSlash(remoteSyncPathWithTrailingSlash)
    , _localSyncPath(localSyncPath)
    , _etag(etag)
{
    if (!_localSyncPath.endsWith(QLatin1Char('/')))
        _localSyncPath.append(QLatin1Char('/'));
}

void LockFileJob::start()
{
    // Reported from the event loop, as a real request would be.
    QMetaObject::invokeMethod(
        this,
        [this] {
            emit finishedWithError(0, tr("Locking files is not available in this version."), QString());
            deleteLater();
        },
        Qt::QueuedConnection);
}

bool LockFileJob::finished()
{
    return true;
}

} // namespace HVC
