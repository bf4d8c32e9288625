// When folders sync: the queue, the folders' run signals, the ETag checks and the reactions to
// accounts and pushes. One folder syncs at a time; the rules of times and counts are in syncschedule.
#include "folderman.h"

#include "configfile.h"
#include "lockwatcher.h"
#include "pushnotifications.h"
#include "requestetagjob.h"
#include "socketapi.h"
#include "syncengine.h"
#include "syncschedule.h"

#include <QLoggingCategory>

namespace HVC {

Q_DECLARE_LOGGING_CATEGORY(lcFolderMan)

namespace {
    // Compares the account objects by address, so the same Account instance has to be shared. A
    // folder without an account state belongs to no account.
    bool belongsTo(const Folder *folder, const Account *account)
    {
        return folder->accountState() && folder->accountState()->account().data() == account;
    }
}

// The number of failed runs in a row decides the path. With a delay of 0 the folder is queued at
// once; otherwise this call only arms a one-shot timer, so callers must not expect the folder in
// _scheduledFolders on return. A null folder is logged and ignored.
void FolderMan::scheduleFolder(Folder *folder)
{
    if (!folder) {
        qCCritical(lcFolderMan) << "slotScheduleSync called with null folder";
        return;
    }
    qCInfo(lcFolderMan) << "Schedule folder " << folder->alias() << " to sync!";
    const qint64 delayMs = SyncSchedule::retryDelayMs(folder->consecutiveFailingSyncs());
    const auto warnDelay = [delayMs] {
        qCWarning(lcFolderMan).noquote()
            << "going to delay the next sync run due to too many synchronization errors"
            << QStringLiteral("%1s").arg(delayMs / 1000);
    };

    // A queued folder keeps its place and is not added a second time; the call only makes sure
    // that a start is planned. After failures this waits too: a delay of 30000 ms is logged as
    // "30s", and the start is planned only after about that time.
    if (_scheduledFolders.contains(folder)) {
        qCInfo(lcFolderMan) << "Sync for folder " << folder->alias() << " already scheduled, do not enqueue!";
        if (delayMs == 0) {
            startScheduledSyncSoon();
        } else {
            warnDelay();
            QTimer::singleShot(delayMs, Qt::VeryCoarseTimer, this, [this] { startScheduledSyncSoon(); });
        }
        return;
    }
    // A folder refused here is not remembered, so it has to be scheduled again once it can sync.
    // slotStartScheduledFolderSync repeats the test, because the answer may change while the
    // folder waits in the queue.
    if (!folder->canSync()) {
        qCInfo(lcFolderMan) << "Folder is not ready to sync, not scheduled!";
        _socketApi->slotUpdateFolderView(folder);
        return;
    }
    if (delayMs == 0) {
        enqueueFolder(folder);
        return;
    }
    warnDelay();
    // The folder may be removed while it waits: only one still registered is queued.
    QTimer::singleShot(delayMs, Qt::VeryCoarseTimer, this, [this, guarded = QPointer<Folder>(folder)] {
        // The null test comes first because alias() is called on the folder. The lookup also
        // rejects a folder that still exists but has left the map, or whose alias now stands for
        // another one.
        if (!guarded || _folderMap.value(guarded->alias()) != guarded) {
            qCInfo(lcFolderMan) << "A folder removed during its retry delay is not queued";
            return;
        }
        enqueueFolder(guarded);
    });
}

// Expects a non-null folder and leaves canSync to its callers and to the start of the run. The
// folder has to be appended before startScheduledSyncSoon, which plans nothing while the queue is
// empty.
void FolderMan::enqueueFolder(Folder *folder)
{
    // A run going on keeps the result it is gathering (its failed items decide how it ends);
    // the queued run gets a fresh one when it starts.
    if (!folder->isBusy())
        folder->prepareToSync();
    emit folderSyncStateChange(folder);
    _scheduledFolders.append(folder);
    emit scheduleQueueChanged();
    startScheduledSyncSoon();
}

// Ignores the retry delay that scheduleFolder applies, and needs a non-null folder. Removing
// before prepending keeps a single entry: with A, B, C queued, a call for C gives C, A, B. A run
// in progress is not interrupted.
void FolderMan::scheduleFolderNext(Folder *folder)
{
    qCInfo(lcFolderMan) << "Schedule folder " << folder->alias() << " to sync! Front-of-queue.";
    if (!folder->canSync()) {
        qCInfo(lcFolderMan) << "Folder is not ready to sync, not scheduled!";
        return;
    }
    _scheduledFolders.removeAll(folder);
    if (!folder->isBusy())
        folder->prepareToSync();
    emit folderSyncStateChange(folder);
    _scheduledFolders.prepend(folder);
    emit scheduleQueueChanged();
    startScheduledSyncSoon();
}

void FolderMan::forceSyncForFolder(Folder *folder)
{
    if (!folder)
        return;
    const auto folders = _folderMap.values();
    // Each terminated folder is scheduled again so that it gets its turn later. If the requested
    // folder was itself running, it may be queued here too; scheduleFolderNext then moves that
    // entry to the front.
    for (auto *each : folders) {
        if (each->isSyncRunning()) {
            each->slotTerminateSync();
            scheduleFolder(each);
        }
    }
    folder->slotWipeErrorBlacklist();
    folder->setSyncPaused(false);
    scheduleFolderNext(folder);
}

void FolderMan::scheduleFolderForImmediateSync(Folder *folder)
{
    // The flag belongs to the manager, not to this folder: the next start that
    // startScheduledSyncSoon plans uses it up, whichever folder is first in the queue. It is set
    // first because scheduleFolder may plan that start before it returns.
    _nextSyncShouldStartImmediately = true;
    scheduleFolder(folder);
}

void FolderMan::scheduleAllFolders()
{
    // values() gives a separate list, so the loop stays valid if a slot reached through the
    // scheduling signals changes _folderMap.
    const auto folders = _folderMap.values();
    for (auto *folder : folders) {
        if (folder->canSync())
            scheduleFolder(folder);
    }
}

// Can be called at any time: it does nothing when a start is already planned, the queue is empty
// or a run is going on. Leaving an active timer alone matters, since restarting it on each call
// would keep pushing the start back.
void FolderMan::startScheduledSyncSoon()
{
    if (_startScheduledSyncTimer.isActive() || _scheduledFolders.isEmpty() || _currentSyncFolder
        || isAnySyncRunning())
        return;

    const Folder *last = _lastSyncFolder.data();
    // The wait comes from the folder that ran last, not from the one about to start: its duration
    // and the time since its run go into startDelayMs. With no last folder there is nothing to
    // measure, hence the zeros.
    qint64 delayMs = last
        ? SyncSchedule::startDelayMs(true, last->msecLastSyncDuration(), last->msecSinceLastSync())
        : SyncSchedule::startDelayMs(false, 0, 0);
    // Reached only after the guards above, so a call that plans nothing does not use up the
    // request.
    if (_nextSyncShouldStartImmediately) {
        _nextSyncShouldStartImmediately = false;
        qCInfo(lcFolderMan) << "Next sync is marked to start immediately, so setting the delay to '0'";
        delayMs = 0;
    }
    qCInfo(lcFolderMan) << "Starting the next scheduled sync in" << (delayMs / 1000) << "seconds";
    _startScheduledSyncTimer.start(static_cast<int>(delayMs));
}

void FolderMan::setSyncEnabled(bool enabled)
{
    // startScheduledSyncSoon does not look at _syncEnabled; it only starts a timer. Even with a
    // delay of 0 the timer fires from the event loop, after the new value is stored below.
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

// Leaving early keeps the queue intact. After a running sync, slotFolderSyncFinished plans the
// next start; after a disabled phase, setSyncEnabled does.
void FolderMan::slotStartScheduledFolderSync()
{
    if (_currentSyncFolder || isAnySyncRunning()) {
        for (const auto *folder : std::as_const(_folderMap)) {
            if (folder->isSyncRunning())
                qCInfo(lcFolderMan) << "Currently folder " << folder->remoteUrl().toString()
                                    << " is running, wait for finish!";
        }
        return;
    }
    if (!_syncEnabled) {
        qCInfo(lcFolderMan) << "FolderMan: Syncing is disabled, no scheduling.";
        return;
    }
    qCDebug(lcFolderMan) << "folderQueue size: " << _scheduledFolders.count();
    if (_scheduledFolders.isEmpty())
        return;

    Folder *next = nullptr;
    // Folders that can no longer sync are dropped on the way to the first that can. With A unable
    // and B and C able, A is discarded, B starts and C stays queued. One change signal after the
    // loop covers all removals.
    while (!_scheduledFolders.isEmpty()) {
        auto *candidate = _scheduledFolders.takeFirst();
        if (candidate->canSync()) {
            next = candidate;
            break;
        }
    }
    emit scheduleQueueChanged();
    if (!next)
        return;

    next->registerFolderWatcher();
    registerFolderWithSocketApi(next);
    // Set before startSync, so that slotFolderSyncStarted already finds an owner and further
    // starts are held back. It is cleared in slotFolderSyncFinished.
    _currentSyncFolder = next;
    next->prepareToSync();
    next->startSync();
}

void FolderMan::slotFolderSyncStarted()
{
    // sender() is set only while a signal is being delivered, so a direct call of this slot ends
    // in the log line below.
    auto *folder = qobject_cast<Folder *>(sender());
    if (!folder) {
        qCCritical(lcFolderMan) << "ASSERT: \"f\"";
        return;
    }
    qCInfo(lcFolderMan, ">========== Sync started for folder [%s] of account [%s] with remote [%s]",
        qPrintable(folder->shortGuiLocalPath()), qPrintable(folder->accountState()->account()->displayName()),
        qPrintable(folder->remoteUrl().toString()));
    // A run started outside the queue (a lock change) holds the queue back like a queued one until
    // its finished signal, which comes a moment after its engine stops.
    if (!_currentSyncFolder)
        _currentSyncFolder = folder;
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

    // _currentSyncFolder must be cleared before the next start is planned, because
    // startScheduledSyncSoon returns while it is set. The finished folder is kept as the last one
    // for the delay calculation. If a different folder still holds the place, its own finish will
    // move the queue on.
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
    // _disabledFolders keeps paused folders out of the ETag checks. Pausing does not touch the
    // queue; an entry left there is dropped at its turn if canSync says no. Unpausing schedules a
    // run right away, subject to the usual retry delay.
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

void FolderMan::slotScheduleFolderByTime()
{
    // Read once per tick, not per folder: idle ticks stay cheap.
    const qint64 forceSyncIntervalMs = ConfigFile().forceSyncInterval().count();
    const auto folders = _folderMap.values();
    for (auto *folder : folders) {
        // A folder with an ETag check pending is left for a later tick.
        if (!folder->canSync() || folder->etagJob())
            continue;
        const qint64 elapsed = folder->msecSinceLastSync();
        const bool delayedFollowUp =
            folder->syncEngine().isAnotherSyncNeeded() == SyncEngine::DelayedFollowUp;
        // Only the reason is decided here. Both cases go through scheduleFolder, so a folder with
        // failed runs can still have to wait out its retry delay after this tick.
        switch (SyncSchedule::tickReason(
            elapsed, forceSyncIntervalMs, folder->consecutiveFailingSyncs(), delayedFollowUp)) {
        case SyncSchedule::TickReason::None:
            break;
        case SyncSchedule::TickReason::ForceSyncInterval:
            qCInfo(lcFolderMan) << "Scheduling folder" << folder->alias() << "because it has been" << elapsed
                                << "ms "
                                << "since the last sync";
            scheduleFolder(folder);
            break;
        case SyncSchedule::TickReason::Retry:
            qCInfo(lcFolderMan) << "Scheduling folder" << folder->alias() << ", the last"
                                << folder->consecutiveFailingSyncs() << "syncs failed"
                                << ", anotherSyncNeeded" << int(folder->syncEngine().isAnotherSyncNeeded())
                                << ", last status:" << folder->syncResult().statusString()
                                << ", time since last sync:" << elapsed;
            scheduleFolder(folder);
            break;
        }
    }
}

// Tells whether pushes can replace polling for this account: the server has to offer the file
// kind, and the connection object has to exist and be ready. The pointer is tested before isReady
// because it can be null. While this is false, the poll timer covers the account's folders.
bool FolderMan::pushNotificationsFilesReady(const AccountPtr &account)
{
    if (!account)
        return false;
    const auto *push = account->pushNotifications();
    return account->capabilities().availablePushNotifications().testFlag(PushNotificationKind::Files) && push
        && push->isReady();
}

void FolderMan::slotEtagPollTimerTimeout()
{
    qCInfo(lcFolderMan) << "Etag poll timer timeout";
    const auto folders = _folderMap.values();
    qCInfo(lcFolderMan) << "Folders to sync:" << folders.size();
    QList<Folder *> polled;
    for (auto *folder : folders) {
        if (folder->accountState() && !pushNotificationsFilesReady(folder->accountState()->account()))
            polled.append(folder);
    }
    qCInfo(lcFolderMan) << "Number of folders that don't use push notifications:" << polled.size();
    for (auto *folder : std::as_const(polled))
        runEtagJobIfPossible(folder);
}

// The tests run from the folder's own sync to the queue, the pause set and finally its general
// state; the first that applies is logged and ends the call. Apart from null, the folder needs an
// account state, which the poll slot checks beforehand.
void FolderMan::runEtagJobIfPossible(Folder *folder)
{
    // The interval the poll timer runs at, read once at construction: no configuration per tick.
    const qint64 pollIntervalMs = _etagPollTimer.interval();
    qCInfo(lcFolderMan) << "Run etag job on folder" << folder;
    if (!folder)
        return;
    if (folder->isSyncRunning()) {
        qCInfo(lcFolderMan) << "Can not run etag job: Sync is running";
        return;
    }
    if (_scheduledFolders.contains(folder)) {
        qCInfo(lcFolderMan) << "Can not run etag job: Folder is already scheduled";
        return;
    }
    if (_disabledFolders.contains(folder)) {
        qCInfo(lcFolderMan) << "Can not run etag job: Folder is disabled";
        return;
    }
    if (folder->etagJob() || folder->isBusy() || !folder->canSync()) {
        qCInfo(lcFolderMan) << "Can not run etag job: Folder is busy";
        return;
    }
    // With pushes ready the interval does not count. Otherwise, at an interval of 30000 ms, a
    // folder synced 10000 ms ago is skipped and one synced 30000 ms ago is checked. The slot is
    // called by name, so renaming it breaks this only at run time.
    if (pushNotificationsFilesReady(folder->accountState()->account())
        || folder->msecSinceLastSync() >= pollIntervalMs)
        QMetaObject::invokeMethod(folder, "slotRunEtagJob", Qt::QueuedConnection);
    else
        qCInfo(lcFolderMan) << "Can not run etag job: Polltime not reached";
}

// Does not start the job itself. slotRunOneEtagJob runs once for the new job and again when it is
// destroyed, which is how jobs waiting behind it get their turn.
void FolderMan::slotScheduleETagJob(const QString &alias, RequestEtagJob *job)
{
    Q_UNUSED(alias)
    connect(job, &QObject::destroyed, this, &FolderMan::slotEtagJobDestroyed);
    QMetaObject::invokeMethod(this, "slotRunOneEtagJob", Qt::QueuedConnection);
}

// The job is already being destroyed and must not be used here. The queued call lets its
// destruction finish before the folders are looked through.
void FolderMan::slotEtagJobDestroyed(QObject *job)
{
    Q_UNUSED(job)
    QMetaObject::invokeMethod(this, "slotRunOneEtagJob", Qt::QueuedConnection);
}

// Starts at most one check for each account state. With folders A and B on one account and C on
// another, A and C may start together while B waits until A's job is gone.
void FolderMan::slotRunOneEtagJob()
{
    // Checks that ended leave their account free.
    for (auto it = _currentEtagJobs.begin(); it != _currentEtagJobs.end();) {
        if (it->isNull())
            it = _currentEtagJobs.erase(it);
        else
            ++it;
    }
    for (auto *folder : std::as_const(_folderMap)) {
        auto *job = folder->etagJob();
        if (!job)
            continue;
        const AccountState *account = folder->accountState();
        const auto current = _currentEtagJobs.constFind(account);
        // This also skips a folder whose own job is the one already running, so no job is started
        // twice.
        if (current != _currentEtagJobs.cend())
            continue;
        _currentEtagJobs.insert(account, job);
        qCDebug(lcFolderMan) << "Scheduling" << folder->remoteUrl().toString() << "to check remote ETag";
        job->start();
    }
    // A requested restart waits for a moment with no ETag check and no sync in progress.
    if (!_currentEtagJobs.isEmpty() || _currentSyncFolder || isAnySyncRunning())
        return;
    if (_appRestartRequired)
        restartApplication();
}

void FolderMan::restartApplication()
{
    qCDebug(lcFolderMan) << "On this platform we do not restart.";
}

// Several folders can share an account, so the same connection is attempted repeatedly and
// Qt::UniqueConnection keeps one. It works only with member functions; a lambda here could not be
// recognized as a duplicate. The direct call serves accounts that are ready already, the signal
// those that become ready later.
void FolderMan::slotSetupPushNotifications(const Folder::Map &folders)
{
    for (const auto *folder : folders) {
        if (!folder->accountState() || !folder->accountState()->account())
            continue;
        const auto account = folder->accountState()->account();
        slotConnectToPushNotifications(account);
        connect(account.data(), &Account::pushNotificationsReady, this,
            &FolderMan::slotConnectToPushNotifications, Qt::UniqueConnection);
    }
}

void FolderMan::slotConnectToPushNotifications(const AccountPtr &account)
{
    if (!pushNotificationsFilesReady(account))
        return;
    qCInfo(lcFolderMan) << "Push notifications ready";
    auto *push = account->pushNotifications();
    connect(push, &PushNotifications::filesChanged, this, &FolderMan::slotProcessFilesPushNotification,
        Qt::UniqueConnection);
    connect(push, &PushNotifications::fileIdsChanged, this, &FolderMan::slotProcessFileIdsPushNotification,
        Qt::UniqueConnection);
}

// A push of this kind names no files, so every folder of the account is scheduled. The account
// must not be null.
void FolderMan::slotProcessFilesPushNotification(Account *account)
{
    qCDebug(lcFolderMan) << "received notify_file push notification account=" << account->displayName();
    const auto folders = _folderMap.values();
    for (auto *folder : folders) {
        if (!belongsTo(folder, account))
            continue;
        qCInfo(lcFolderMan).nospace().noquote()
            << "scheduling sync folder=" << folder->alias() << " account=" << account->displayName()
            << " reason=notify_file";
        scheduleFolder(folder);
    }
}

void FolderMan::slotProcessFileIdsPushNotification(Account *account, const QList<qint64> &fileIds)
{
    qCDebug(lcFolderMan).nospace().noquote()
        << "received notify_file_id push notification account=" << account->displayName()
        << " fileIds=" << fileIds;
    const auto folders = _folderMap.values();
    for (auto *folder : folders) {
        if (!belongsTo(folder, account))
            continue;
        // Here the push names the changed files, which spares folders without a match a needless
        // run.
        if (folder->hasFileIds(fileIds)) {
            qCInfo(lcFolderMan).nospace().noquote()
                << "scheduling sync folder=" << folder->alias() << " account=" << account->displayName()
                << " reason=notify_file_id";
            scheduleFolder(folder);
        } else {
            qCDebug(lcFolderMan).nospace().noquote()
                << "no matching file ids, ignoring folder=" << folder->alias()
                << " account=" << account->displayName();
        }
    }
}

// Any state other than connected takes the second path: running syncs are terminated and the
// account's queue entries removed. Once connected again, its folders are scheduled anew, so
// nothing has to be remembered in between.
void FolderMan::slotAccountStateChanged()
{
    auto *accountState = qobject_cast<AccountState *>(sender());
    if (!accountState)
        return;
    const QString name = accountState->account() ? accountState->account()->displayName() : QString();
    const auto folders = _folderMap.values();
    if (accountState->isConnected()) {
        qCInfo(lcFolderMan) << "Account" << name << "connected, scheduling its folders";
        for (auto *folder : folders) {
            if (folder->accountState() == accountState && folder->canSync())
                scheduleFolder(folder);
        }
        return;
    }
    qCInfo(lcFolderMan) << "Account" << name
                        << "disconnected or paused, terminating or descheduling sync folders";
    for (auto *folder : folders) {
        if (folder->accountState() == accountState && folder->isSyncRunning())
            folder->slotTerminateSync();
    }
    // Removal comes after the terminations, so an entry added during them is swept out too.
    // Folders of other accounts keep their order.
    _scheduledFolders.erase(
        std::remove_if(_scheduledFolders.begin(), _scheduledFolders.end(),
            [accountState](const Folder *folder) { return folder->accountState() == accountState; }),
        _scheduledFolders.end());
    emit scheduleQueueChanged();
}

void FolderMan::slotServerVersionChanged(AccountPtr account)
{
    if (!account || !account->serverVersionUnsupported())
        return;
    qCWarning(lcFolderMan) << "The server version is unsupported:" << account->serverVersion()
                           << "pausing all folders on the account";
    const auto folders = _folderMap.values();
    // Acts only on an unsupported version; a supported one does not resume the folders here.
    for (auto *folder : folders) {
        if (belongsTo(folder, account.data()))
            folder->setSyncPaused(true);
    }
}

void FolderMan::setDirtyNetworkLimits(const AccountPtr &account) const
{
    for (auto *folder : _folderMap) {
        // Only busy folders are told, as the limits concern transfers in progress.
        if (folder->isBusy() && belongsTo(folder, account.data()))
            folder->setDirtyNetworkLimits();
    }
}

void FolderMan::slotSyncOnceFileUnlocks(const QString &path)
{
    _lockWatcher->addFile(path);
}

void FolderMan::slotScheduleAppRestart()
{
    // Only records the request. slotRunOneEtagJob acts on it when nothing is running.
    _appRestartRequired = true;
    qCInfo(lcFolderMan) << "Application restart requested!";
}

} // namespace HVC
