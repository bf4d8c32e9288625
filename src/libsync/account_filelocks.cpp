// The account's file locks: requests in progress per file, and the lock answers of a journal.
#include "account.h"

#include "lockfilejobs.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"

#include <QLoggingCategory>
#include <QMetaEnum>

namespace HVC {

// Sends lock and unlock requests for files and answers lock questions from the journal's records.
// A table of running requests, keyed by server path, holds the requested statuses: an entry is
// added before the job starts and taken out when it ends, with or without an error. The two query
// methods neither contact the server nor look at that table, so they reflect what the journal last
// recorded.
Q_DECLARE_LOGGING_CATEGORY(lcAccount)

void Account::setLockFileState(const QString &serverRelativePath,
    const QString &remoteSyncPathWithTrailingSlash, const QString &localSyncPath, const QString &etag,
    SyncJournalDb *journal, SyncFileItemEnums::LockStatus lockStatus,
    SyncFileItemEnums::LockOwnerType lockOwnerType)
{
    // Indexing creates an empty list for a path that has none yet, so the append below lands in
    // the table itself.
    QList<SyncFileItemEnums::LockStatus> &requested = _lockStatusChangeInprogress[serverRelativePath];
    // A repeated request ends with a log line and no signal of its own. Only the same status is
    // held back: an unlock for a path with a running lock request still goes ahead.
    if (requested.contains(lockStatus)) {
        qCWarning(lcAccount) << "Already running a job with lockStatus:"
                             << QMetaEnum::fromType<SyncFileItemEnums::LockStatus>().valueToKey(
                                    int(lockStatus))
                             << " for: " << serverRelativePath;
        return;
    }
    requested.append(lockStatus);

    auto *job = new LockFileJob(sharedFromThis(), journal, serverRelativePath,
        remoteSyncPathWithTrailingSlash, localSyncPath, etag, lockStatus, lockOwnerType);
    // The journal is captured as a bare pointer and handed back with the signals, so it has to
    // outlive the request.
    connect(job, &LockFileJob::finishedWithoutError, this, [this, journal, serverRelativePath, lockStatus] {
        // Cleared before the signal goes out, so a slot that reacts by requesting the same status
        // again is not turned away as a duplicate.
        removeLockStatusChangeInprogress(serverRelativePath, lockStatus);
        emit lockFileSuccess(journal, serverRelativePath);
    });
    connect(job, &LockFileJob::finishedWithError, this,
        [this, journal, serverRelativePath, lockStatus](
            int httpErrorCode, const QString &errorString, const QString &lockOwnerName) {
            removeLockStatusChangeInprogress(serverRelativePath, lockStatus);
            // Drops the leading slash for display: "/Docs/a.txt" becomes "Docs/a.txt". A path
            // without that slash would lose its first letter.
            const QString fileName = serverRelativePath.mid(1);
            QString message;
            // 423 is HTTP "Locked". It is tested before the kind of request, so a refused unlock
            // also names the lock's owner.
            if (httpErrorCode == 423)
                message = tr("File %1 is already locked by %2.").arg(fileName, lockOwnerName);
            else if (lockStatus == SyncFileItemEnums::LockStatus::UnlockedItem)
                message = tr("Unlock operation on %1 failed with error %2").arg(fileName, errorString);
            else
                message = tr("Lock operation on %1 failed with error %2").arg(fileName, errorString);
            emit lockFileError(message, journal, serverRelativePath);
        });
    job->start();
}

void Account::removeLockStatusChangeInprogress(
    const QString &serverRelativePath, SyncFileItemEnums::LockStatus lockStatus)
{
    const auto it = _lockStatusChangeInprogress.find(serverRelativePath);
    if (it == _lockStatusChangeInprogress.end())
        return;
    it->removeAll(lockStatus);
    // Paths with no request left are removed, so the table does not grow with every file ever
    // locked. If lock and unlock both run for a path, the entry stays until the second one ends.
    if (it->isEmpty())
        _lockStatusChangeInprogress.erase(it);
}

SyncFileItemEnums::LockStatus Account::fileLockStatus(
    SyncJournalDb *journal, const QString &folderRelativePath) const
{
    SyncJournalFileRecord record;
    // A record that cannot be read counts as unlocked, the same as one without a lock.
    if (journal->getFileRecord(folderRelativePath.toUtf8(), &record) && record._lockInfo._locked)
        return SyncFileItemEnums::LockStatus::LockedItem;
    return SyncFileItemEnums::LockStatus::UnlockedItem;
}

bool Account::fileCanBeUnlocked(SyncJournalDb *journal, const QString &folderRelativePath) const
{
    SyncJournalFileRecord record;
    if (!journal->getFileRecord(folderRelativePath.toUtf8(), &record))
        return false;

    const SyncJournalFileLockInfo &lock = record._lockInfo;
    // The decision rests on the owner type alone, not on whether the record is marked as locked;
    // fileLockStatus answers that.
    switch (lock._lockOwnerType) {
    case qint64(SyncFileItemEnums::LockOwnerType::UserLock):
        // A user lock opens only for its owner: one held by "bob" gives false for an account whose
        // davUser() is "anna".
        if (lock._lockOwnerId == davUser())
            return true;
        qCWarning(lcAccount) << folderRelativePath << "cannot be unlocked: user lock from"
                             << lock._lockOwnerId;
        return false;
    case qint64(SyncFileItemEnums::LockOwnerType::AppLock):
        qCWarning(lcAccount) << folderRelativePath << "cannot be unlocked: app lock";
        return false;
    case qint64(SyncFileItemEnums::LockOwnerType::TokenLock):
        // A token lock depends on the token kept in the journal, not on who the user is.
        if (!lock._lockToken.isEmpty())
            return true;
        qCWarning(lcAccount) << folderRelativePath << "cannot be unlocked: token lock without known token";
        return false;
    default:
        return true;
    }
}

} // namespace HVC
