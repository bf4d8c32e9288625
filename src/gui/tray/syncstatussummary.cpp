// The tray window's sync status row.
#include "syncstatussummary.h"

#include "folderman.h"
#include "theme.h"
#include "tray/user.h"
#include "tray/usermodel.h"
#include "utility.h"

#include <algorithm>
#include <cmath>

namespace HVC {

// Condenses the folder states, connection changes and progress reports of one account into a
// single row of texts, icon and numbers. load() chooses the account, connects its folders and
// works out the first state; afterwards signals drive the row. A folder's state goes through
// setSyncStateForFolder() to setSyncState(), while progress goes through onFolderProgressInfo() to
// applyProgress(), and a state change discards progress still held back. _foldersWithErrors is
// kept across these calls so that one folder's success does not hide another's trouble.
Q_LOGGING_CATEGORY(lcSyncStatusModel, "brevora.gui.syncstatusmodel", QtInfoMsg)

SyncStatusSummary::SyncStatusSummary(QObject *parent)
    : QObject(parent)
    , _syncIcon(Theme::instance()->syncStatusOk())
    , _syncStatusString(tr("All synced!"))
{
    _progressTimer.setSingleShot(true);
    _progressTimer.setInterval(progressIntervalMs);
    // Restarts only after showing a held-back report, so a quiet run lets the timer lapse and its
    // next report appears at once. With reports at 0, 30, 60 and 150 ms, the first is shown at 0,
    // the third at 100 and the last at 200; the second is dropped.
    connect(&_progressTimer, &QTimer::timeout, this, [this] {
        if (!_pendingProgress)
            return;
        // Copied first, because reset() destroys the held value.
        const ProgressFigures figures = *_pendingProgress;
        _pendingProgress.reset();
        applyProgress(figures);
        _progressTimer.start();
    });
    if (FolderMan *folderMan = FolderMan::instance()) {
        connect(folderMan, &FolderMan::folderListChanged, this, &SyncStatusSummary::onFolderListChanged);
        connect(
            folderMan, &FolderMan::folderSyncStateChange, this, &SyncStatusSummary::onFolderSyncStateChanged);
    }
}

bool SyncStatusSummary::reloadNeeded(AccountState *accountState) const
{
    return _accountState.data() != accountState;
}

// Errors are tracked by alias, so the answer does not depend on the Folder object itself; a null
// folder has no error.
bool SyncStatusSummary::folderError(const Folder *folder) const
{
    return folder && _foldersWithErrors.count(folder->alias()) > 0;
}

void SyncStatusSummary::load()
{
    const User *user = UserModel::instance()->currentUser();
    if (!user)
        return;
    // Has to come first: the steps below pick out folders by comparing them with _accountState.
    // The error set is emptied next, as it may hold aliases from the account shown before.
    setAccountState(user->accountState());
    clearFolderErrors();
    if (FolderMan *folderMan = FolderMan::instance())
        connectToFoldersProgress(folderMan->map());
    initSyncState();
}

void SyncStatusSummary::setAccountState(const AccountStatePtr &accountState)
{
    if (!reloadNeeded(accountState.data()))
        return;
    // Otherwise the previous account going on or off line would still rewrite the row.
    if (_accountState)
        disconnect(_accountState.data(), &AccountState::isConnectedChanged, this,
            &SyncStatusSummary::onIsConnectedChanged);
    _accountState = accountState;
    // A held-back report belongs to a folder of the previous account.
    _pendingProgress.reset();
    if (_accountState)
        connect(_accountState.data(), &AccountState::isConnectedChanged, this,
            &SyncStatusSummary::onIsConnectedChanged);
}

void SyncStatusSummary::connectToFoldersProgress(const Folder::Map &folders)
{
    for (Folder *folder : folders) {
        if (_accountState && folder->accountState() == _accountState.data()) {
            // This runs on every load and every list change. Without UniqueConnection a folder
            // would be connected again each time and one report handled several times over.
            connect(folder, &Folder::progressInfo, this, &SyncStatusSummary::onFolderProgressInfo,
                Qt::UniqueConnection);
        } else {
            // The folder may have been connected while its own account was the one shown.
            disconnect(folder, &Folder::progressInfo, this, &SyncStatusSummary::onFolderProgressInfo);
        }
    }
}

void SyncStatusSummary::onFolderListChanged(const Folder::Map &folders)
{
    connectToFoldersProgress(folders);
    // A folder of the account added or gone, as when the start-up announces the folders it set up
    // after the window had loaded: the row is worked out again, or it keeps "No synchronisation
    // configured" for an account that has folders.
    if (!_accountState || accountFolderAliases() == _shownFolderAliases)
        return;
    // The alias of a removed folder would otherwise stay in the set and keep setSyncState() from
    // ever showing success.
    clearFolderErrors();
    initSyncState();
}

// Empty without an account or a folder manager. As the set is ordered, comparing it with
// _shownFolderAliases does not depend on the order in which folders are visited.
std::set<QString> SyncStatusSummary::accountFolderAliases() const
{
    std::set<QString> aliases;
    if (const FolderMan *folderMan = FolderMan::instance()) {
        for (const Folder *folder : folderMan->map()) {
            if (_accountState && folder->accountState() == _accountState.data())
                aliases.insert(folder->alias());
        }
    }
    return aliases;
}

void SyncStatusSummary::onFolderSyncStateChanged(Folder *folder)
{
    if (!folder || !_accountState || folder->accountState() != _accountState.data())
        return;
    setSyncStateForFolder(folder);
}

void SyncStatusSummary::onIsConnectedChanged()
{
    setSyncStateToConnectedState();
}

// Remembers the aliases for the comparison in onFolderListChanged(), then applies the folders one
// after another, so a later one can overwrite what an earlier one showed. The exception is
// success: if the first folder failed and the second succeeded, the failure stays on the row.
void SyncStatusSummary::initSyncState()
{
    _shownFolderAliases = accountFolderAliases();
    bool anyFolder = false;
    for (const Folder *folder : FolderMan::instance()->map()) {
        if (folder->accountState() != _accountState.data())
            continue;
        anyFolder = true;
        setSyncStateForFolder(folder);
    }
    if (!anyFolder)
        setSyncStateToConnectedState();
}

// The checks run in order of precedence: a lost connection hides a missing folder permission, and
// that hides the sync result.
void SyncStatusSummary::setSyncStateForFolder(const Folder *folder)
{
    // A state shown now must not be overwritten by a report of the run before it.
    _pendingProgress.reset();

    // Returns without touching _foldersWithErrors, so known errors outlast the time offline.
    if (_accountState && !_accountState->isConnected()) {
        resetSyncing();
        setSyncStatusString(tr("Offline"));
        setSyncStatusDetailString(_accountState->state() == AccountState::NeedToSignTermsOfService
                ? tr("You need to accept the terms of service")
                : QString());
        setSyncIcon(Theme::instance()->folderOffline());
        return;
    }

    if (folder->needsSandboxBookmark()) {
        // Counted as an error so that another folder's success does not replace the request for
        // access.
        markFolderAsError(folder);
        resetSyncing();
        setSyncStatusString(tr("Reauthorization required"));
        setSyncStatusDetailString(tr("Please grant access to your sync folders"));
        setSyncIcon(Theme::instance()->error());
        setNeedsSandboxReapproval(true);
        return;
    }

    const SyncResult result = folder->syncResult();
    SyncResult::Status status = result.status();
    switch (status) {
    case SyncResult::Success:
    case SyncResult::Problem:
        // Conflicts alone decide between these two. Success with 0 new and 2 old conflicts is
        // shown as a problem, while Problem with no conflicts is shown as success and clears the
        // folder's error.
        if (result.numNewConflictItems() + result.numOldConflictItems() > 0) {
            status = SyncResult::Problem;
            markFolderAsError(folder);
        } else {
            status = SyncResult::Success;
            markFolderAsSuccess(folder);
        }
        break;
    // setSyncState() ignores both of these values, so they are mapped to the running state to be
    // visible.
    case SyncResult::Undefined:
    case SyncResult::SyncPrepare:
        status = SyncResult::SyncRunning;
        break;
    case SyncResult::Error:
    case SyncResult::SetupError:
        markFolderAsError(folder);
        break;
    // The error mark is left alone: a folder that failed before stays marked until a run of it
    // ends well.
    case SyncResult::NotYetStarted:
    case SyncResult::SyncRunning:
    case SyncResult::SyncAbortRequested:
    case SyncResult::Paused:
        break;
    }
    // Asks all folders of the account, since this one having access does not mean that the others
    // do.
    updateNeedsSandboxReapproval();
    setSyncState(status);
}

void SyncStatusSummary::setSyncState(SyncResult::Status status)
{
    const Theme *theme = Theme::instance();
    switch (status) {
    case SyncResult::NotYetStarted:
    case SyncResult::SyncRunning:
        setSyncing(true);
        // The count is 0 after resetSyncing() and until progress names some files, which is the
        // phase of looking for changes.
        setSyncStatusString(_totalFiles < 1 ? tr("Checking folder changes") : tr("Syncing changes"));
        setSyncStatusDetailString(QString());
        setSyncIcon(theme->sync());
        break;
    case SyncResult::Success:
        // Another folder of the account still has errors: they stay on show.
        if (folderErrors())
            break;
        resetSyncing();
        setSyncStatusString(tr("All synced!"));
        setSyncStatusDetailString(QString());
        setSyncIcon(theme->ok());
        break;
    case SyncResult::Problem:
        resetSyncing();
        setSyncStatusString(tr("Some files could not be synced!"));
        setSyncStatusDetailString(tr("See below for warnings"));
        setSyncIcon(theme->warning());
        break;
    case SyncResult::Error:
    case SyncResult::SetupError:
        resetSyncing();
        setSyncStatusString(tr("Some files couldn't be synced!"));
        setSyncStatusDetailString(tr("See below for errors"));
        setSyncIcon(theme->error());
        break;
    case SyncResult::SyncAbortRequested:
    case SyncResult::Paused:
        resetSyncing();
        setSyncStatusString(tr("Sync paused"));
        setSyncStatusDetailString(QString());
        setSyncIcon(theme->pause());
        break;
    case SyncResult::Undefined:
    case SyncResult::SyncPrepare:
        break;
    }
}

// Goes by the connection and by whether the account has folders; sync results and
// _foldersWithErrors are not consulted.
void SyncStatusSummary::setSyncStateToConnectedState()
{
    _pendingProgress.reset();
    resetSyncing();
    setSyncStatusDetailString(QString());
    if (_accountState && !_accountState->isConnected()) {
        setSyncStatusString(tr("Offline"));
        setSyncIcon(Theme::instance()->folderOffline());
        return;
    }
    const auto &folders = FolderMan::instance()->map();
    const bool anyFolder = _accountState
        && std::any_of(folders.cbegin(), folders.cend(),
            [this](const Folder *folder) { return folder->accountState() == _accountState.data(); });
    if (anyFolder) {
        setSyncStatusString(tr("All synced!"));
        setSyncIcon(Theme::instance()->syncStatusOk());
    } else {
        setSyncStatusString(tr("No synchronisation configured"));
        setSyncIcon(Theme::instance()->pause());
    }
}

void SyncStatusSummary::onFolderProgressInfo(const ProgressInfo &progress)
{
    ProgressFigures figures;
    figures.completedSize = progress.completedSize();
    figures.currentFile = progress.currentFile();
    figures.completedFiles = progress.completedFiles();
    // Totals never fall below what is already done: 500 bytes completed of a reported 0 become 500
    // of 500.
    figures.totalSize = std::max(progress.totalSize(), figures.completedSize);
    figures.totalFiles = std::max(progress.totalFiles(), figures.currentFile);
    figures.etaMs = progress.totalProgress().estimatedEta;
    // Before the first estimate the time left reads 0 and counts as trusted: no "0 seconds left"
    // while most of the run is still to come.
    figures.trustEta = progress.trustEta() && figures.etaMs > 0;

    // Overwrites a report already waiting, so the timer shows just the newest.
    if (_progressTimer.isActive()) {
        _pendingProgress = figures;
        return;
    }
    applyProgress(figures);
    _progressTimer.start();
}

void SyncStatusSummary::applyProgress(const ProgressFigures &figures)
{
    setTotalFiles(figures.totalFiles);

    // Files and bytes are added up together, as the row's one bar shows both.
    if (figures.totalFiles < 1) {
        setSyncProgress(0);
    } else {
        // With 2 of 4 files and 600 of 1000 bytes this is 602 / 1004, about 59.96, which rounds to
        // 60 and is shown as 0.6. At least one file is counted here, so the divisor is not zero.
        const double ratio = double(figures.completedFiles + figures.completedSize)
            / double(figures.totalFiles + figures.totalSize) * 100.0;
        // The completed file count is not limited by the total, so the result is capped. Whole
        // percents also keep the bar from signalling for every small step.
        const long percent = std::clamp(std::lround(ratio), 0L, 100L);
        setSyncProgress(percent < 1 ? 0.0 : double(percent) / 100.0);
    }

    // With no bytes to transfer the detail line keeps its text.
    if (figures.totalSize > 0) {
        const QString done = Utility::octetsToString(figures.completedSize);
        const QString total = Utility::octetsToString(figures.totalSize);
        setSyncStatusDetailString(figures.trustEta
                ? tr("%1 of %2 · %3 left")
                      .arg(done, total, Utility::durationToDescriptiveString1(figures.etaMs))
                : tr("%1 of %2").arg(done, total));
    }
    if (figures.totalFiles >= 1)
        setSyncStatusString(tr("Syncing file %1 of %2").arg(figures.currentFile).arg(figures.totalFiles));
}

void SyncStatusSummary::updateNeedsSandboxReapproval()
{
    const auto &folders = FolderMan::instance()->map();
    setNeedsSandboxReapproval(std::any_of(folders.cbegin(), folders.cend(), [this](const Folder *folder) {
        return folder->accountState() == _accountState.data() && folder->needsSandboxBookmark();
    }));
}

// Zeroing the count makes the next run start with "Checking folder changes" again. _progress keeps
// its last value.
void SyncStatusSummary::resetSyncing()
{
    setSyncing(false);
    setTotalFiles(0);
}

// Marking twice, or clearing an alias that is not marked, changes nothing, so callers need not
// check first.
void SyncStatusSummary::markFolderAsError(const Folder *folder)
{
    _foldersWithErrors.insert(folder->alias());
}

void SyncStatusSummary::markFolderAsSuccess(const Folder *folder)
{
    _foldersWithErrors.erase(folder->alias());
}

void SyncStatusSummary::setSyncProgress(double value)
{
    // Exact comparison works for these doubles: applyProgress() passes 0 or a whole percent
    // divided by 100, and equal percents give equal values.
    if (_progress == value)
        return;
    _progress = value;
    emit syncProgressChanged();
}

void SyncStatusSummary::setSyncIcon(const QUrl &value)
{
    if (_syncIcon == value)
        return;
    _syncIcon = value;
    emit syncIconChanged();
}

void SyncStatusSummary::setSyncing(bool value)
{
    if (_isSyncing == value)
        return;
    _isSyncing = value;
    emit syncingChanged();
}

void SyncStatusSummary::setTotalFiles(qint64 value)
{
    if (_totalFiles == value)
        return;
    // Stored before the signal, as in the other setters, so a handler reading the property gets
    // the new value.
    _totalFiles = value;
    emit totalFilesChanged();
}

void SyncStatusSummary::setSyncStatusString(const QString &value)
{
    if (_syncStatusString == value)
        return;
    _syncStatusString = value;
    emit syncStatusStringChanged();
}

void SyncStatusSummary::setSyncStatusDetailString(const QString &value)
{
    if (_syncStatusDetailString == value)
        return;
    _syncStatusDetailString = value;
    emit syncStatusDetailStringChanged();
}

// A folder lacking its permission sets this to true directly; it returns to false only through
// updateNeedsSandboxReapproval(), once no folder of the account needs access.
void SyncStatusSummary::setNeedsSandboxReapproval(bool value)
{
    if (_needsSandboxReapproval == value)
        return;
    _needsSandboxReapproval = value;
    emit needsSandboxReapprovalChanged();
}

} // namespace HVC
