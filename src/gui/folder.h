// One sync folder: a local folder kept in sync with a folder of an account's server, with
// everything one run of it needs.
#pragma once

#include "accountstate.h"
#include "errorcategory.h"
#include "folderdefinition.h"
#include "pinstate.h"
#include "progressinfo.h"
#include "requestetagjob.h"
#include "sandboxaccess.h"
#include "syncfileitem.h"
#include "syncjournaldb.h"
#include "syncoptions.h"
#include "syncresult.h"

#include <QElapsedTimer>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace HVC {

class FolderWatcher;
class LocalDiscoveryTracker;
class SyncEngine;
class SyncRunFileLog;
class Vfs;

// Made and owned by the folder registry, which decides when it runs. Owns its journal, engine,
// run log, local discovery tracker, watcher and schedule timer; its Vfs is shared with the
// engine's options and never null until wipeForRemoval, after which the folder is not used again.
// The engine is destroyed before every other member, the sandbox access last. Main thread only.
class Folder : public QObject
{
    Q_OBJECT
public:
    // The registry's folders by alias, in alias order.
    using Map = QMap<QString, Folder *>;

    // Why a watched path is reported as changed.
    enum class ChangeReason {
        Other = 0,
        UnLock = 1,
    };
    Q_ENUM(ChangeReason)

    // The kind of a result notice; only Failed and Conflicted make one.
    enum LogStatus {
        LogStatusRemoved = 0,
        LogStatusRenamed = 1,
        LogStatusMoved = 2,
        LogStatusAdded = 3,
        LogStatusFailed = 4,
        LogStatusConflicted = 5,
        LogStatusUpdated = 6,
        LogStatusLocked = 7,
    };
    Q_ENUM(LogStatus)

    // vfs is the instance for definition.virtualFilesMode; the folder takes it over.
    Folder(const FolderDefinition &definition, AccountState *accountState, std::unique_ptr<Vfs> vfs,
        QObject *parent = nullptr);
    ~Folder() override;

    [[nodiscard]] AccountState *accountState() const { return _accountState.data(); }
    [[nodiscard]] QString alias() const { return _definition.alias; }
    // The canonical local path, ending with "/".
    [[nodiscard]] QString path() const { return _canonicalLocalPath; }
    // path() cleaned, without the trailing "/".
    [[nodiscard]] QString cleanPath() const;
    // For display: without the home folder's prefix and the trailing "/", native separators.
    [[nodiscard]] QString shortGuiLocalPath() const;
    // path() joined with a folder-relative path.
    [[nodiscard]] QString filePath(const QString &relativePath) const;
    [[nodiscard]] QString remotePath() const { return _definition.targetPath; }
    [[nodiscard]] QString remotePathTrailingSlash() const;
    // Where the server keeps the item at a folder-relative path ("" is the folder's root): the one
    // way a window, model, command or job names a local item to the server. Inside an encrypted
    // folder an item goes by its record's server name, and without one it has no path at all: its
    // plain name is not the server's to learn. A suffix placeholder goes without its suffix. None
    // also when the journal cannot be read.
    [[nodiscard]] std::optional<QString> serverPathOf(const QString &relativePath);
    // The item lies below an encrypted folder: one of its recorded ancestors is encrypted, or it
    // is below an encrypted folder this device keeps out of its copy. True when the journal
    // cannot tell.
    [[nodiscard]] bool isInsideEncryptedFolder(const QString &relativePath);
    // The plain path below the folder's remote path by which the account's lock bookkeeping knows
    // a file; LockFileJob asks the server by the record's server name, never by this one.
    [[nodiscard]] QString lockNameOf(const QString &relativePath) const;
    [[nodiscard]] QUrl remoteUrl() const;
    [[nodiscard]] QString shortGuiRemotePathOrAppName() const;
    [[nodiscard]] QString sidebarDisplayName() const;
    [[nodiscard]] const FolderDefinition &definition() const { return _definition; }

    [[nodiscard]] bool syncPaused() const { return _definition.paused; }
    void setSyncPaused(bool paused);
    // Not paused, the account connected, no set-up error.
    [[nodiscard]] bool canSync() const;
    // A run is in progress or a placeholder is being hydrated.
    [[nodiscard]] virtual bool isBusy() const;
    [[nodiscard]] bool isSyncRunning() const;

    // An Error is stored as Success while errors are silenced.
    void setSyncState(SyncResult::Status state);
    [[nodiscard]] SyncResult syncResult() const { return _syncResult; }
    void prepareToSync();

    [[nodiscard]] bool ignoreHiddenFiles() const { return _definition.ignoreHiddenFiles; }
    // Stores the flag; the caller saves the settings.
    void setIgnoreHiddenFiles(bool ignore);
    bool reloadExcludes();

    [[nodiscard]] SyncJournalDb &journalDb() { return _journal; }
    [[nodiscard]] SyncEngine &syncEngine() const { return *_engine; }
    [[nodiscard]] Vfs &vfs() const { return *_vfs; }
    int downloadInfoCount();
    int errorBlackListEntryCount();

    // What the scheduler reads.
    [[nodiscard]] qint64 msecSinceLastSync() const { return _timeSinceLastSyncDone.elapsed(); }
    [[nodiscard]] qint64 msecLastSyncDuration() const { return _lastSyncDuration; }
    [[nodiscard]] int consecutiveFailingSyncs() const { return _consecutiveFailingSyncs; }
    [[nodiscard]] int consecutiveFollowUpSyncs() const { return _consecutiveFollowUpSyncs; }
    [[nodiscard]] qint64 rootFileId() const { return _rootFileId; }
    [[nodiscard]] RequestEtagJob *etagJob() const { return _requestEtagJob.data(); }
    [[nodiscard]] QByteArray lastEtag() const { return _lastEtag; }

    // Sandbox access; none confines this program, so a folder without bookmark is granted.
    void setSecurityScopedAccess(std::unique_ptr<Utility::MacSandboxPersistentAccess> access);
    [[nodiscard]] bool needsSandboxBookmark() const { return _needsSandboxBookmark; }
    void setNeedsSandboxBookmark(bool needs);
    void applySandboxBookmark(
        const QByteArray &bookmarkData, std::unique_ptr<Utility::MacSandboxPersistentAccess> access);

    // Settings: the folder stands in exactly one of the three folders groups of its account.
    void saveToSettings() const;
    void removeFromSettings() const;
    void setSaveBackwardsCompatible(bool save) { _saveBackwardsCompatible = save; }
    void setSaveInFoldersWithPlaceholders() { _saveInFoldersWithPlaceholders = true; }

    // The canonical path and the checks of the local folder; false after recording a set-up error.
    bool checkLocalPath();
    [[nodiscard]] SyncOptions initializeSyncOptions() const;
    void startVfs();

    // Virtual files and selective sync.
    [[nodiscard]] bool virtualFilesEnabled() const;
    [[nodiscard]] bool supportsSelectiveSync() const;
    // Switches to the best available mode (on) or to none (off), converting or wiping the
    // placeholders and saving the folder; nothing changes when there is nothing to switch or
    // the plug-in fails to load. Never while the folder syncs.
    void setVirtualFilesEnabled(bool enabled);
    // Raised by the settings window while it waits for a run to end before a switch.
    void setVfsOnOffSwitchPending(bool pending) { _vfsOnOffSwitchPending = pending; }
    [[nodiscard]] bool isVfsOnOffSwitchPending() const { return _vfsOnOffSwitchPending; }
    void setRootPinState(PinState state);
    void switchToVirtualFiles();
    void processSwitchedToVirtualFiles();
    void correctPlaceholderFiles();
    void appendPathToSelectiveSyncList(const QString &path, SyncJournalDb::SelectiveSyncListType type);
    void removePathFromSelectiveSyncList(const QString &path, SyncJournalDb::SelectiveSyncListType type);
    void whitelistPath(const QString &path);
    void blacklistPath(const QString &path);
    // An older black-list entry with a leading "/" becomes the same path without it.
    void migrateBlackListPath(const QString &legacyPath);
    // Removes the folder's local sync state before the registry forgets it.
    virtual void wipeForRemoval();
    // Keeps the end-to-end encrypted folders out of the local copy.
    void removeLocalE2eFiles();
    // Names the user accepted: an invalid file name the engine takes from now on, and a case
    // clash conflict file whose record and local copy go (folder-relative paths).
    void acceptInvalidFileName(const QString &filePath);
    void acceptCaseClashConflictFileName(const QString &relativePath);

    // Local changes.
    void registerFolderWatcher();
    // Downloads a placeholder's content with the next run (folder-relative path).
    void implicitlyHydrateFile(const QString &relativePath);
    // Whether a change of the absolute path is dropped: empty, or excluded and no conflict copy.
    [[nodiscard]] bool pathIsIgnored(const QString &path) const;
    [[nodiscard]] bool isFileExcludedAbsolute(const QString &fullPath) const;
    [[nodiscard]] bool isFileExcludedRelative(const QString &relativePath) const;
    // For a directory the server lists, which need not exist here.
    [[nodiscard]] bool isRemoteDirectoryExcludedRelative(const QString &relativePath) const;
    // An absolute local path inside the folder, made folder-relative.
    [[nodiscard]] QString fileFromLocalPath(const QString &localPath) const;
    // The list holds the root's file id or one the journal knows.
    [[nodiscard]] bool hasFileIds(const QList<qint64> &fileIds);
    [[nodiscard]] FolderWatcher *folderWatcher() const { return _folderWatcher.get(); }

    // One run: see folder_sync.cpp.
    void startSync();
    void setSilenceErrorsUntilNextSync(bool silence);
    void setDirtyNetworkLimits();
    // Queues the folder once the schedule timer (2,000 ms) runs out.
    void scheduleThisFolderSoon();

    // The question of a mass deletion (open while the engine waits) and the big-folder notices.
    void postExistingFolderNowBigNotification(const QString &folderPath) const;
    void postExistingFolderNowBigActivity(const QString &folderPath) const;

    // Notices of a finished run; see the LogStatus values.
    void createGuiLog(
        const QString &file, LogStatus status, int count, const QString &renameTarget = QString());
    // Sends one lock or unlock request for a document the journal knows; handlers follow below.
    void requestLockChange(const QString &serverPath, const SyncJournalFileRecord &record,
        SyncFileItemEnums::LockStatus status, SyncFileItemEnums::LockOwnerType ownerType);

signals:
    void syncStateChange();
    void syncStarted();
    void syncFinished(const HVC::SyncResult &result);
    void progressInfo(const HVC::ProgressInfo &progress);
    void newBigFolderDiscovered(const QString &path);
    void syncPausedChanged(HVC::Folder *folder, bool paused);
    void canSyncChanged();
    void watchedFileChangedExternally(const QString &path);

public slots:
    void slotTerminateSync();
    void slotRunEtagJob();
    // Deletes the temporary files of unfinished downloads; returns how many records went.
    int slotDiscardDownloadProgress();
    int slotWipeErrorBlacklist();
    void slotScheduleThisFolder();
    void slotWatchedPathChanged(const QString &path, HVC::Folder::ChangeReason reason);
    // Read by the next run's partial local discovery (folder-relative path).
    void schedulePathForLocalDiscovery(const QString &relativePath);
    void slotNextSyncFullLocalDiscovery();
    void slotFilesLockReleased(const QSet<QString> &files);
    void slotFilesLockImposed(const QSet<QString> &files);
    void slotLockedFilesFound(const QSet<QString> &files);

private slots:
    void slotSyncStarted();
    void slotSyncFinished(bool success);
    void slotEmitFinishedDelayed();
    void slotTransmissionProgress(const HVC::ProgressInfo &progress);
    void slotItemCompleted(const HVC::SyncFileItemPtr &item, HVC::ErrorCategory category);
    void slotLogPropagationStart();
    void slotSyncError(
        const QString &message, HVC::ErrorCategory category = HVC::ErrorCategory::GenericError);
    void slotAddErrorToGui(HVC::SyncFileItem::Status status, const QString &errorMessage,
        const QString &subject, HVC::ErrorCategory category);
    void slotFolderConflicts(const QString &folder, const QStringList &conflictPaths);
    void etagRetrieved(const QByteArray &etag, const QDateTime &time);
    void etagRetrievedFromSyncEngine(const QByteArray &etag, const QDateTime &time);
    void rootFileIdReceivedFromSyncEngine(qlonglong fileId);
    void slotHydrationStarts();
    void slotHydrationDone();
    void slotHydrationFailed(
        int errorCode, int statusCode, const QString &errorString, const QString &fileName);
    void slotAboutToRemoveAllFiles(
        HVC::SyncFileItem::Direction direction, std::function<void(bool)> callback);
    void slotNewBigFolderDiscovered(const QString &path, bool isExternal);
    void slotExistingFolderNowBig(const QString &folderPath);
    void slotCapabilitiesChanged();
    void slotTermsOfServiceChanged();
    void slotWantsFoldersSynced();
    void warnOnNewExcludedItem(const HVC::SyncJournalFileRecord &record, const QString &relativePath);
    void disconnectFolderWatcher();
    void slotWatcherUnreliable(const QString &message);
    // The engine took a folder made again or mounted at the folder's path: the watcher of the
    // folder replaced gives way to one of the folder there now.
    void slotRootTakenAnew();

private:
    void connectSignals();
    void showSyncResultPopup();
    // The local discovery of the next run: the whole tree or the paths touched since the last one.
    void chooseLocalDiscovery();
    // Stores the paused flag, saves, sets Paused or NotYetStarted and emits the three signals.
    void applySyncPaused(bool paused);
    // Whether a path sits in the block list or the allow list; false (with ok false) when
    // either list cannot be read.
    bool isInBlockOrAllowList(const QString &path, bool *ok);
    // Adds the path to the undecided list unless it is there; false when the list cannot be read.
    bool addToUndecidedList(const QString &path);
    // The interval of full local reads in ms, read once per process; negative: never forced.
    static qint64 fullLocalDiscoveryInterval();

    std::unique_ptr<Utility::MacSandboxPersistentAccess> _securityScopedAccess;
    AccountStatePtr _accountState;
    FolderDefinition _definition;
    QString _canonicalLocalPath;
    SyncResult _syncResult;
    std::unique_ptr<SyncEngine> _engine;
    QPointer<RequestEtagJob> _requestEtagJob;
    QByteArray _lastEtag;
    QElapsedTimer _timeSinceLastSyncDone;
    QElapsedTimer _timeSinceLastSyncStart;
    QElapsedTimer _timeSinceLastFullLocalDiscovery;
    qint64 _lastSyncDuration = 0;
    int _consecutiveFailingSyncs = 0;
    int _consecutiveFollowUpSyncs = 0;
    SyncJournalDb _journal;
    std::unique_ptr<SyncRunFileLog> _fileLog;
    QTimer _scheduleSelfTimer;
    bool _saveBackwardsCompatible = false;
    bool _saveInFoldersWithPlaceholders = false;
    bool _vfsOnOffSwitchPending = false;
    bool _hasSwitchedToVfs = false;
    bool _silenceErrorsUntilNextSync = false;
    bool _needsSandboxBookmark = false;
    std::unique_ptr<FolderWatcher> _folderWatcher;
    std::unique_ptr<LocalDiscoveryTracker> _localDiscoveryTracker;
    QSharedPointer<Vfs> _vfs;
    // Lock and unlock requests sent and not answered yet: server path and folder-relative path.
    struct PendingLockChange
    {
        QString serverPath;
        QString relativePath;
    };
    QList<PendingLockChange> _pendingLocks;
    QList<PendingLockChange> _pendingUnlocks;
    QMetaObject::Connection _officeFileLockReleaseUnlockSuccess;
    QMetaObject::Connection _officeFileLockReleaseUnlockFailure;
    QMetaObject::Connection _fileLockSuccess;
    QMetaObject::Connection _fileLockFailure;
    qint64 _rootFileId = 0;
};

} // namespace HVC
