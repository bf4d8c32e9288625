// A folder's office-document locks on the server, following the lock files on disk.
#include "folder.h"

#include "capabilities.h"
#include "folderman.h"
#include "vfs.h"

#include <QLoggingCategory>

namespace HVC {

// Follows office lock files on disk with lock and unlock requests to the server and tracks each
// request until its outcome arrives. The three slots take absolute paths from the folder watcher
// and look each one up in the journal. A lock file already imposed just refreshes the placeholder,
// while found and released ones go on to requestLockChange if the record qualifies. That method
// lists the request as pending and lets shared handlers settle it. The handlers match an outcome
// by journal, server path and recorded lock state, so the journal must hold the new state before a
// success is signalled.
Q_DECLARE_LOGGING_CATEGORY(lcFolder)

namespace {
    // The account names the journal and the file of each outcome: other folders of the account
    // have requests of their own. A lock and an unlock of one file may both be in flight; the
    // journal record, which shows the asked-for state after a success, tells them apart.
    bool recordShows(
        SyncJournalDb &journal, const QString &relativePath, SyncFileItemEnums::LockStatus status)
    {
        SyncJournalFileRecord record;
        // An unreadable or missing record counts as not showing the state, so an error outcome can
        // still be matched to its request.
        if (!journal.getFileRecord(relativePath.toUtf8(), &record) || !record.isValid())
            return false;
        // With a record marked locked, LockedItem gives true and UnlockedItem false; with an
        // unlocked record it is the other way round.
        return record._lockInfo._locked == (status == SyncFileItemEnums::LockStatus::LockedItem);
    }
}

// Sends nothing to the server: each file the journal knows gets its placeholder refreshed from its
// record, and unknown files are passed over.
void Folder::slotFilesLockImposed(const QSet<QString> &files)
{
    qCDebug(lcFolder) << "Lock files detected for office files" << files;
    for (const QString &file : files) {
        SyncJournalFileRecord record;
        if (_journal.getFileRecord(fileFromLocalPath(file).toUtf8(), &record) && record.isValid())
            (void)_vfs->updatePlaceholderMarkInSync(
                path() + record.path(), *SyncFileItem::fromSyncJournalFileRecord(record));
    }
}

void Folder::slotLockedFilesFound(const QSet<QString> &files)
{
    qCDebug(lcFolder) << "Found new lock files" << files;
    for (const QString &file : files) {
        SyncJournalFileRecord record;
        const bool read = _journal.getFileRecord(fileFromLocalPath(file).toUtf8(), &record);
        // A file that is already locked is skipped whoever holds the lock, so a lock file seen
        // again causes no second request once the journal shows the first one's success.
        if (!read || !record.isValid() || record._lockInfo._locked) {
            qCDebug(lcFolder) << "Skipping locking file" << file
                              << "with rec.isValid():" << (record.isValid() ? "true" : "false")
                              << "and rec._lockstate._lockOwnerId:" << record._lockInfo._lockOwnerId
                              << "and davUser:" << _accountState->account()->davUser();
            continue;
        }
        // The account reports the outcome under this same name, and the handlers compare it as a
        // string, so both sides must use lockNameOf.
        const QString serverPath = lockNameOf(record.path());
        qCDebug(lcFolder) << "Automatically locking file on server" << serverPath;
        requestLockChange(serverPath, record, SyncFileItemEnums::LockStatus::LockedItem,
            SyncFileItemEnums::LockOwnerType::TokenLock);
    }
}

void Folder::slotFilesLockReleased(const QSet<QString> &files)
{
    qCDebug(lcFolder) << "Going to unlock office files" << files;
    const auto account = _accountState->account();
    for (const QString &file : files) {
        SyncJournalFileRecord record;
        const bool read = _journal.getFileRecord(fileFromLocalPath(file).toUtf8(), &record);
        // Done before the ownership test, so the placeholder is refreshed even when the lock
        // belongs to someone else and no unlock follows.
        if (read && record.isValid())
            (void)_vfs->updatePlaceholderMarkInSync(
                path() + record.path(), *SyncFileItem::fromSyncJournalFileRecord(record));

        const auto ownerType = static_cast<SyncFileItemEnums::LockOwnerType>(record._lockInfo._lockOwnerType);
        // Only a recorded lock of this account's user is released. Where the server tells lock
        // types apart it must also be a token lock: a lock of another type held by the same user
        // stays. Without that capability the type is not looked at and the owner id decides.
        const bool ours = read && record.isValid() && record._lockInfo._locked
            && (!account->capabilities().filesLockTypeAvailable()
                || ownerType == SyncFileItemEnums::LockOwnerType::TokenLock)
            && record._lockInfo._lockOwnerId == account->davUser();
        if (!ours) {
            qCInfo(lcFolder) << "Skipping file" << file
                             << "with rec.isValid():" << (record.isValid() ? "true" : "false")
                             << "and rec._lockstate._lockOwnerId:" << record._lockInfo._lockOwnerId
                             << "and lock type:" << record._lockInfo._lockOwnerType
                             << "and davUser:" << account->davUser();
            continue;
        }
        const QString serverPath = lockNameOf(record.path());
        qCDebug(lcFolder) << "Unlocking an office file" << serverPath;
        // The recorded type is passed on rather than a fixed TokenLock, because on a server
        // without lock types it may be a different one.
        requestLockChange(serverPath, record, SyncFileItemEnums::LockStatus::UnlockedItem, ownerType);
    }
}

void Folder::requestLockChange(const QString &serverPath, const SyncJournalFileRecord &record,
    SyncFileItemEnums::LockStatus status, SyncFileItemEnums::LockOwnerType ownerType)
{
    const bool locking = status == SyncFileItemEnums::LockStatus::LockedItem;
    // References to the members, so that the connections made below are stored where finish can
    // later cut them.
    auto &successHandle = locking ? _fileLockSuccess : _officeFileLockReleaseUnlockSuccess;
    auto &failureHandle = locking ? _fileLockFailure : _officeFileLockReleaseUnlockFailure;
    auto &pending = locking ? _pendingLocks : _pendingUnlocks;
    const auto account = _accountState->account();

    // One pair of handlers per kind serves every request of that kind in flight, each request
    // handled once: none stays connected after the last outcome, none runs for a finished one.
    if (pending.isEmpty()) {
        // Picks the members again by the locking flag, since it runs from a handler long after
        // this call has returned. With two requests pending, the first outcome leaves one and
        // keeps the handlers; the second empties the list and disconnects both, and the next
        // request connects a new pair.
        const auto finish = [this, locking] {
            auto &pendingRequests = locking ? _pendingLocks : _pendingUnlocks;
            if (!pendingRequests.isEmpty())
                return;
            disconnect(locking ? _fileLockSuccess : _officeFileLockReleaseUnlockSuccess);
            disconnect(locking ? _fileLockFailure : _officeFileLockReleaseUnlockFailure);
        };
        successHandle = connect(account.data(), &Account::lockFileSuccess, this,
            [this, locking, status, finish](SyncJournalDb *journal, const QString &serverPath) {
                // The signal reaches every folder of the account that is waiting; the journal's
                // address tells whose request it was.
                if (journal != &_journal)
                    return;
                auto &pendingRequests = locking ? _pendingLocks : _pendingUnlocks;
                const auto done = std::find_if(
                    pendingRequests.begin(), pendingRequests.end(), [&](const PendingLockChange &request) {
                        // If a lock and an unlock of one file are both pending and the record now
                        // shows it locked, the lock handler finds its request here and the unlock
                        // handler finds none.
                        return request.serverPath == serverPath
                            && recordShows(_journal, request.relativePath, status);
                    });
                if (done == pendingRequests.end())
                    return;
                qCDebug(lcFolder) << (locking ? "Locking file succeeded"
                                              : "Unlocking an office file succeeded")
                                  << done->serverPath;
                // The entry is logged before this, as erasing invalidates the iterator, and finish
                // comes after it because it tests for an empty list.
                pendingRequests.erase(done);
                finish();
                // While this or another folder syncs, the queue starts the run: one run at a time.
                auto *folderMan = FolderMan::instance();
                if (isBusy() || folderMan->currentSyncFolder() || folderMan->isAnySyncRunning())
                    folderMan->scheduleFolder(this);
                else
                    startSync();
            });
        failureHandle = connect(account.data(), &Account::lockFileError, this,
            [this, locking, status, finish](
                const QString &message, SyncJournalDb *journal, const QString &serverPath) {
                if (journal != &_journal)
                    return;
                auto &pendingRequests = locking ? _pendingLocks : _pendingUnlocks;
                const auto failed = std::find_if(
                    pendingRequests.begin(), pendingRequests.end(), [&](const PendingLockChange &request) {
                        // The mirror of the success test: a failed lock leaves the record
                        // unlocked, so the pending lock matches while a pending unlock of the same
                        // file does not.
                        return request.serverPath == serverPath
                            && !recordShows(_journal, request.relativePath, status);
                    });
                if (failed == pendingRequests.end())
                    return;
                qCWarning(lcFolder) << (locking ? "Failed to lock a file:" : "Failed to unlock a file:")
                                    << failed->serverPath << message;
                // A failure ends the request without a retry or a sync run.
                pendingRequests.erase(failed);
                finish();
            });
    }
    // Added after the empty test above, which decides whether to connect, and before the request
    // is sent, so that even an outcome signalled during the call finds its entry.
    pending.append({serverPath, record.path()});
    account->setLockFileState(serverPath, remotePathTrailingSlash(), path(), QString::fromUtf8(record._etag),
        &_journal, status, ownerType);
}

} // namespace HVC
