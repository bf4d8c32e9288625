// The folder's side of one sync run: preparing it, recording what the engine reports, the final
// status with its notices and follow-ups, the root ETag check, and single-file hydration.
#include "folder.h"

#include "configfile.h"
#include "filesystem.h"
#include "folderman.h"
#include "folderwatcher.h"
#include "localdiscoverytracker.h"
#include "logger.h"
#include "progressdispatcher.h"
#include "requestetagjob.h"
#include "syncengine.h"
#include "syncrunfilelog.h"
#include "theme.h"
#include "vfsdownloaderrordialog.h"

#include <QDir>
#include <QLoggingCategory>
#include <QSslSocket>

namespace HVC {

Q_DECLARE_LOGGING_CATEGORY(lcFolder)

namespace {
    // The syncFinished of a run follows its last state change by this much.
    constexpr int finishedSignalDelayMs = 200;
    // Immediate follow-up runs in a row that the folder asks for by itself.
    constexpr int maxConsecutiveFollowUpSyncs = 3;
    constexpr int etagJobTimeoutMs = 60 * 1000;
} // namespace

qint64 Folder::fullLocalDiscoveryInterval()
{
    static const qint64 interval = [] {
        qint64 value = ConfigFile().fullLocalDiscoveryInterval().count();
        const QByteArray env = qgetenv("HALVANE_FULL_LOCAL_DISCOVERY_INTERVAL");
        // Text that is no number counts as 0: every run reads the whole tree.
        if (!env.isEmpty())
            value = env.toLongLong();
        return value;
    }();
    return interval;
}

void Folder::startSync()
{
    _silenceErrorsUntilNextSync = false;

    const auto &singleItem = _engine->singleItemDiscoveryOptions();
    if (singleItem.discoveryDirItem && !singleItem.discoveryDirItem->isDirectory())
        qCCritical(lcFolder) << "startSync only accepts directory SyncFileItem, not a file.";

    if (isBusy()) {
        qCCritical(lcFolder) << "ERROR rezod is still running and new sync requested.";
        return;
    }

    _timeSinceLastSyncStart.start();
    _syncResult.setStatus(SyncResult::SyncPrepare);
    emit syncStateChange();

    qCInfo(lcFolder) << "*** Start syncing " << remoteUrl().toString() << " -"
                     << Theme::instance()->appNameGUI() << "client version" << Theme::instance()->version();

    _fileLog->start(path());

    if (!reloadExcludes()) {
        slotSyncError(tr("Could not read system exclude file"), ErrorCategory::GenericError);
        QMetaObject::invokeMethod(this, "slotSyncFinished", Qt::QueuedConnection, Q_ARG(bool, false));
        return;
    }

    setDirtyNetworkLimits();
    _engine->setSyncOptions(initializeSyncOptions());
    chooseLocalDiscovery();
    _engine->setIgnoreHiddenFiles(_definition.ignoreHiddenFiles);
    _engine->setFilesystemPermissionsReliable(_folderWatcher && _folderWatcher->canSetPermissions());
    correctPlaceholderFiles();

    QMetaObject::invokeMethod(_engine.get(), "startSync", Qt::QueuedConnection);
    emit syncStarted();
}

void Folder::chooseLocalDiscovery()
{
    using LocalDiscoveryEnums::LocalDiscoveryStyle;
    const qint64 interval = fullLocalDiscoveryInterval();
    const bool hasDoneFullLocalDiscovery = _timeSinceLastFullLocalDiscovery.isValid();
    const bool periodicFullLocalDiscoveryNow =
        interval >= 0 && hasDoneFullLocalDiscovery && _timeSinceLastFullLocalDiscovery.elapsed() > interval;

    const auto &singleItem = _engine->singleItemDiscoveryOptions();
    if (!singleItem.isValid() || singleItem.discoveryPath == QLatin1String("/")) {
        if (_folderWatcher && hasDoneFullLocalDiscovery && !periodicFullLocalDiscoveryNow
            && _folderWatcher->isReliable()) {
            qCInfo(lcFolder) << "Allowing local discovery to read from the database";
            _engine->setLocalDiscoveryOptions(
                LocalDiscoveryStyle::DatabaseAndFilesystem, _localDiscoveryTracker->localDiscoveryPaths());
            _localDiscoveryTracker->startSyncPartialDiscovery();
        } else {
            qCInfo(lcFolder) << "Forbidding local discovery to read from the database";
            _engine->setLocalDiscoveryOptions(LocalDiscoveryStyle::FilesystemOnly);
            _localDiscoveryTracker->startSyncFullDiscovery();
        }
        return;
    }

    qCInfo(lcFolder) << "Going to sync just one file";
    _engine->setLocalDiscoveryOptions(LocalDiscoveryStyle::DatabaseAndFilesystem, {singleItem.discoveryPath});
    _localDiscoveryTracker->startSyncPartialDiscovery();
}

void Folder::setDirtyNetworkLimits()
{
    using Limit = Account::AccountNetworkTransferLimitSetting;
    const auto account = _accountState->account();
    const int download = account->downloadLimitSetting() == Limit::ManualLimit
        ? static_cast<int>(account->downloadLimit()) * 1000
        : 0;
    const int upload = account->uploadLimitSetting() == Limit::ManualLimit
        ? static_cast<int>(account->uploadLimit()) * 1000
        : 0;
    _engine->setNetworkLimits(upload, download);
}

void Folder::setSilenceErrorsUntilNextSync(bool silence)
{
    _silenceErrorsUntilNextSync = silence;
}

void Folder::slotSyncStarted()
{
    qCInfo(lcFolder) << "#### Propagation start ####################################################";
    _syncResult.setStatus(SyncResult::SyncRunning);
    emit syncStateChange();
}

void Folder::slotTransmissionProgress(const ProgressInfo &progress)
{
    emit progressInfo(progress);
    ProgressDispatcher::instance()->setProgressInfo(alias(), progress);
}

void Folder::slotItemCompleted(const SyncFileItemPtr &item, ErrorCategory category)
{
    if (item->_instruction == REZOD_INSTRUCTION_NONE
        || item->_instruction == REZOD_INSTRUCTION_UPDATE_METADATA)
        return;
    if (_silenceErrorsUntilNextSync && item->_status != SyncFileItem::NoStatus
        && item->_status != SyncFileItem::Success) {
        item->_status = SyncFileItem::SoftError;
        item->_errorString.clear();
    }
    _syncResult.processCompletedItem(item);
    _fileLog->logItem(*item);
    emit ProgressDispatcher::instance()->itemCompleted(alias(), item, category);
}

void Folder::slotLogPropagationStart()
{
    _fileLog->logLap(QStringLiteral("Propagation starts"));
}

void Folder::slotSyncError(const QString &message, ErrorCategory category)
{
    if (_silenceErrorsUntilNextSync)
        return;
    _syncResult.appendErrorString(message);
    emit ProgressDispatcher::instance()->syncError(alias(), message, category);
}

void Folder::slotAddErrorToGui(
    SyncFileItem::Status status, const QString &errorMessage, const QString &subject, ErrorCategory category)
{
    emit ProgressDispatcher::instance()->addErrorToGui(alias(), status, errorMessage, subject, category);
}

void Folder::slotFolderConflicts(const QString &folder, const QStringList &conflictPaths)
{
    if (folder != alias())
        return;
    const int known = _syncResult.numNewConflictItems() + _syncResult.numOldConflictItems();
    if (conflictPaths.size() > known)
        _syncResult.setNumOldConflictItems(
            static_cast<int>(conflictPaths.size()) - _syncResult.numNewConflictItems());
}

void Folder::etagRetrievedFromSyncEngine(const QByteArray &etag, const QDateTime &time)
{
    qCInfo(lcFolder) << "Root etag from during sync:" << etag;
    _accountState->tagLastSuccessfullETagRequest(time);
    _lastEtag = etag;
}

void Folder::rootFileIdReceivedFromSyncEngine(qlonglong fileId)
{
    qCDebug(lcFolder) << "retrieved root fileId=" << fileId;
    _rootFileId = fileId;
}

void Folder::slotSyncFinished(bool success)
{
    qCInfo(lcFolder) << "Client version" << Theme::instance()->version() << " Qt" << qVersion() << " SSL "
                     << QSslSocket::sslLibraryVersionString();

    const bool syncError = !_syncResult.errorStrings().isEmpty();
    if (syncError)
        qCWarning(lcFolder) << "SyncEngine finished with ERROR";
    else
        qCInfo(lcFolder) << "SyncEngine finished without problem.";

    _fileLog->finish();
    showSyncResultPopup();

    const auto followUp = _engine->isAnotherSyncNeeded();

    if (syncError)
        setSyncState(SyncResult::Error);
    else if (_syncResult.foundFilesNotSynced())
        _syncResult.setStatus(SyncResult::Problem);
    else if (_definition.paused)
        _syncResult.setStatus(SyncResult::Paused);
    else
        _syncResult.setStatus(SyncResult::Success);

    const auto status = _syncResult.status();
    if (status == SyncResult::Success || status == SyncResult::Problem) {
        _consecutiveFailingSyncs = 0;
    } else {
        ++_consecutiveFailingSyncs;
        qCInfo(lcFolder) << "the last" << _consecutiveFailingSyncs << "syncs failed";
    }

    if (success && (status == SyncResult::Success || status == SyncResult::Problem)
        && _engine->lastLocalDiscoveryStyle() == LocalDiscoveryEnums::LocalDiscoveryStyle::FilesystemOnly)
        _timeSinceLastFullLocalDiscovery.start();

    emit syncStateChange();

    QTimer::singleShot(finishedSignalDelayMs, this, &Folder::slotEmitFinishedDelayed);

    _lastSyncDuration = _timeSinceLastSyncStart.elapsed();
    _timeSinceLastSyncDone.start();

    if (followUp == SyncEngine::ImmediateFollowUp) {
        ++_consecutiveFollowUpSyncs;
        qCInfo(lcFolder) << "another sync was requested by the finished sync, this has"
                         << "happened" << _consecutiveFollowUpSyncs << "times";
        if (_consecutiveFollowUpSyncs <= maxConsecutiveFollowUpSyncs)
            _scheduleSelfTimer.start();
    } else {
        _consecutiveFollowUpSyncs = 0;
    }
}

void Folder::slotEmitFinishedDelayed()
{
    emit syncFinished(_syncResult);

    const auto status = _syncResult.status();
    const bool changed = _syncResult.firstItemDeleted() || _syncResult.firstItemNew()
        || _syncResult.firstItemRenamed() || _syncResult.firstItemUpdated()
        || _syncResult.firstNewConflictItem();
    if ((status == SyncResult::Success || status == SyncResult::Problem) && changed)
        slotRunEtagJob();
}

void Folder::showSyncResultPopup()
{
    if (const auto &conflict = _syncResult.firstNewConflictItem())
        createGuiLog(conflict->destination(), LogStatusConflicted, _syncResult.numNewConflictItems());
    if (_syncResult.numErrorItems() >= 1 && _syncResult.firstItemError())
        createGuiLog(_syncResult.firstItemError()->_file, LogStatusFailed, _syncResult.numErrorItems());
    qCInfo(lcFolder) << "Folder" << _syncResult.folder() << "sync result: " << _syncResult.status();
}

void Folder::createGuiLog(const QString &file, LogStatus status, int count, const QString &renameTarget)
{
    Q_UNUSED(renameTarget)
    if (count < 1 || (status != LogStatusFailed && status != LogStatusConflicted))
        return;

    const QString shownFile = QDir::toNativeSeparators(file);
    QString text;
    if (status == LogStatusConflicted) {
        text = count == 1
            ? tr("%1 has a sync conflict. Please check the conflict file!").arg(shownFile)
            : tr("%1 has and %n other file(s) have sync conflicts.", "", count - 1).arg(shownFile);
    } else {
        text = count == 1
            ? tr("%1 could not be synced due to an error. See the log for details.").arg(shownFile)
            : tr("%1 and %n other file(s) could not be synced due to errors. See the log for details.", "",
                count - 1)
                  .arg(shownFile);
    }
    Logger::instance()->postGuiLog(tr("Sync Activity"), text);
}

void Folder::slotTerminateSync()
{
    qCInfo(lcFolder) << "folder " << alias() << " Terminating!";
    if (!_engine->isSyncRunning())
        return;
    _engine->abort();
    setSyncState(SyncResult::SyncAbortRequested);
}

void Folder::slotRunEtagJob()
{
    const QString url = remoteUrl().toString();
    qCInfo(lcFolder) << "Trying to check" << url << "for changes via ETag check. (time since last sync:"
                     << (_timeSinceLastSyncDone.elapsed() / 1000) << "s)";

    if (_requestEtagJob) {
        qCInfo(lcFolder) << url << "has ETag job queued, not trying to sync";
        return;
    }
    if (!canSync()) {
        qCInfo(lcFolder) << "Not syncing.  :" << url << (_definition.paused ? "true" : "false")
                         << AccountState::stateString(_accountState->state());
        return;
    }

    auto *job = new RequestEtagJob(_accountState->account(), remotePath(), this);
    _requestEtagJob = job;
    job->setTimeout(etagJobTimeoutMs);
    connect(job, &RequestEtagJob::etagRetrieved, this, &Folder::etagRetrieved);
    FolderMan::instance()->slotScheduleETagJob(alias(), job);
}

void Folder::etagRetrieved(const QByteArray &etag, const QDateTime &time)
{
    FolderMan::instance()->setSyncEnabled(true);
    if (_lastEtag != etag) {
        qCInfo(lcFolder) << "Compare etag with previous etag: last:" << _lastEtag << ", received:" << etag
                         << "-> CHANGED";
        _lastEtag = etag;
        FolderMan::instance()->scheduleFolder(this);
    }
    _accountState->tagLastSuccessfullETagRequest(time);
}

void Folder::slotHydrationStarts() { }

void Folder::slotHydrationDone()
{
    _syncResult.setStatus(SyncResult::Success);
    emit syncFinished(_syncResult);
    emit syncStateChange();
}

void Folder::slotHydrationFailed(
    int errorCode, int statusCode, const QString &errorString, const QString &fileName)
{
    _syncResult.setStatus(SyncResult::Error);
    const QString text =
        tr("Virtual file download failed with code \"%1\", status \"%2\" and error message \"%3\"")
            .arg(errorCode)
            .arg(statusCode)
            .arg(errorString);
    _syncResult.appendErrorString(text);

    auto *dialog = new VfsDownloadErrorDialog(fileName, text);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    dialog->activateWindow();
    dialog->raise();
}

int Folder::slotDiscardDownloadProgress()
{
    const QDir folderPath(_definition.localPath);
    const auto deleted = _journal.getAndDeleteStaleDownloadInfos({});
    for (const auto &info : deleted) {
        const QString tmpPath = QDir::cleanPath(folderPath.filePath(info.tmpfile));
        // A damaged journal must not make the folder delete files outside itself, nor a folder
        // swapped for a link: the removal goes through handles from the folder.
        const auto relative = FileSystem::relativeBelow(_definition.localPath, tmpPath);
        if (!relative) {
            qCWarning(lcFolder) << "Not deleting a temporary file outside the folder:" << info.tmpfile;
            continue;
        }
        qCInfo(lcFolder) << "Deleting temporary file: " << tmpPath;
        QString error;
        if (!FileSystem::removeFileBelow(_definition.localPath, *relative, &error))
            qCWarning(lcFolder) << "Could not delete the temporary file" << tmpPath << ":" << error;
    }
    return static_cast<int>(deleted.size());
}

} // namespace HVC
