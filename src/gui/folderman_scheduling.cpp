// When folders sync: the queue, the folders' run signals, the ETag checks and the reactions to
// accounts. Only the bookkeeping of the folders' signals is here so far; the scheduler itself
// comes with the scheduling work, which fills the entry points below that only log.
#include "folderman.h"

#include "lockwatcher.h"
#include "requestetagjob.h"
#include "socketapi.h"

#include <QLoggingCategory>

namespace HVC {

Q_DECLARE_LOGGING_CATEGORY(lcFolderMan)

void FolderMan::scheduleFolder(Folder *folder)
{
    if (!folder) {
        qCCritical(lcFolderMan) << "slotScheduleSync called with null folder";
        return;
    }
    qCInfo(lcFolderMan) << "Schedule folder " << folder->alias() << " to sync!";
    qCInfo(lcFolderMan) << "No scheduler yet: the folder is not queued";
}

void FolderMan::startScheduledSyncSoon()
{
    qCDebug(lcFolderMan) << "No scheduler yet: no queued sync to start";
}

void FolderMan::setSyncEnabled(bool enabled)
{
    if (!_syncEnabled && enabled && !_scheduledFolders.isEmpty())
        startScheduledSyncSoon();
    _syncEnabled = enabled;
    emit folderSyncStateChange(nullptr);
}

bool FolderMan::isAnySyncRunning() const
{
    for (const auto *folder : _folderMap) {
        if (folder->isSyncRunning())
            return true;
    }
    return false;
}

void FolderMan::slotFolderSyncStarted()
{
    auto *folder = qobject_cast<Folder *>(sender());
    if (!folder) {
        qCCritical(lcFolderMan) << "ASSERT: \"f\"";
        return;
    }
    qCInfo(lcFolderMan, ">========== Sync started for folder [%s] of account [%s] with remote [%s]",
        qPrintable(folder->shortGuiLocalPath()), qPrintable(folder->accountState()->account()->displayName()),
        qPrintable(folder->remoteUrl().toString()));
}

void FolderMan::slotFolderSyncFinished(const SyncResult &result)
{
    Q_UNUSED(result)
    auto *folder = qobject_cast<Folder *>(sender());
    if (!folder) {
        qCCritical(lcFolderMan) << "ASSERT: \"f\"";
        return;
    }
    qCInfo(lcFolderMan, "<========== Sync finished for folder [%s] of account [%s] with remote [%s]",
        qPrintable(folder->shortGuiLocalPath()), qPrintable(folder->accountState()->account()->displayName()),
        qPrintable(folder->remoteUrl().toString()));

    if (folder == _currentSyncFolder) {
        _lastSyncFolder = _currentSyncFolder;
        _currentSyncFolder = nullptr;
    } else if (_currentSyncFolder) {
        return;
    }
    if (!isAnySyncRunning())
        startScheduledSyncSoon();
}

void FolderMan::slotForwardFolderSyncStateChange()
{
    if (auto *folder = qobject_cast<Folder *>(sender()))
        emit folderSyncStateChange(folder);
}

void FolderMan::slotFolderSyncPaused(Folder *folder, bool paused)
{
    if (!folder) {
        qCCritical(lcFolderMan) << "slotFolderSyncPaused called with empty folder";
        return;
    }
    if (paused) {
        _disabledFolders.insert(folder);
    } else {
        _disabledFolders.remove(folder);
        scheduleFolder(folder);
    }
}

void FolderMan::slotFolderCanSyncChanged()
{
    auto *folder = qobject_cast<Folder *>(sender());
    if (!folder) {
        qCCritical(lcFolderMan) << "ASSERT: \"f\"";
        return;
    }
    if (folder->canSync())
        _socketApi->slotRegisterPath(folder->alias());
    else
        _socketApi->slotUnregisterPath(folder->alias());
}

void FolderMan::slotStartScheduledFolderSync()
{
    qCDebug(lcFolderMan) << "No scheduler yet: nothing started";
}

void FolderMan::slotScheduleFolderByTime() { }

void FolderMan::slotEtagPollTimerTimeout() { }

void FolderMan::slotSetupPushNotifications(const Folder::Map &folders)
{
    Q_UNUSED(folders)
}

void FolderMan::slotScheduleETagJob(const QString &alias, RequestEtagJob *job)
{
    Q_UNUSED(job)
    qCInfo(lcFolderMan) << "No ETag scheduler yet: the check of" << alias << "waits";
}

void FolderMan::slotSyncOnceFileUnlocks(const QString &path)
{
    _lockWatcher->addFile(path);
}

void FolderMan::slotAccountStateChanged() { }

void FolderMan::slotServerVersionChanged(AccountPtr account)
{
    Q_UNUSED(account)
}

void FolderMan::slotScheduleAppRestart()
{
    _appRestartRequired = true;
    qCInfo(lcFolderMan) << "Application restart requested!";
}

} // namespace HVC
