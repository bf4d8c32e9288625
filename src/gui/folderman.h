// The registry of sync folders: set up from the configuration, looked up, added and removed,
// scheduled one at a time, and summed up for the tray.
#pragma once

#include "accountstate.h"
#include "folder.h"
#include "folderdefinition.h"
#include "result.h"
#include "syncjournaldb.h"
#include "syncresult.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <utility>

class QSettings;

namespace HVC {

class LockWatcher;
class ProgressInfo;
class SocketApi;
class Vfs;

// Created once by the application, which owns it; instance() is null before and after. Owns
// every Folder in its map (their Qt parent), the socket API and the lock watcher. Aliases in the
// map are unique, and never one of a stored folder skipped as too new. Main thread only.
class FolderMan : public QObject
{
    Q_OBJECT
public:
    explicit FolderMan(QObject *parent = nullptr);
    ~FolderMan() override;
    static FolderMan *instance();

    [[nodiscard]] const Folder::Map &map() const { return _folderMap; }
    [[nodiscard]] SocketApi *socketApi() const { return _socketApi.get(); }

    // Sets up every account's folders from the configuration; returns how many there are.
    int setupFolders();
    // The folders groups (to deleteKeys) and folders (to ignoreKeys) a newer version wrote, as
    // full group paths; both may be one list.
    static void backwardMigrationSettingsKeys(QStringList *deleteKeys, QStringList *ignoreKeys);

    // Registers a new folder, giving it a free alias; always returns it.
    Folder *addFolderInternal(
        FolderDefinition folderDefinition, AccountState *accountState, std::unique_ptr<Vfs> vfs);
    // Takes the folder out of the map and disconnects it; the caller deletes it.
    void unloadFolder(Folder *folder);
    int unloadAndDeleteAllFolders();
    void registerFolderWithSocketApi(Folder *folder);
    // True when no file is left at the path; asks the user while it cannot be removed.
    static bool ensureJournalGone(const QString &journalDbFile);
    [[nodiscard]] bool isSwitchToVfsNeeded(const FolderDefinition &folderDefinition) const;

    // Alias <-> settings subgroup name.
    static QString escapeAlias(const QString &alias);
    static QString unescapeAlias(const QString &alias);

    // Look-ups, in alias order, the first match winning.
    [[nodiscard]] Folder *folder(const QString &alias) const;
    // The folder whose local path holds the path, or null.
    [[nodiscard]] Folder *folderForPath(const QString &path) const;
    // The existing local files a server path (relative to the DAV root) stands for, in folders
    // of the account (any account when null); never a path outside its folder.
    [[nodiscard]] QStringList findFileInLocalFolders(const QString &relPath, const AccountPtr &account) const;

    // A new folder from a user's definition, saved; null when an old journal cannot be removed
    // or the virtual-files plug-in cannot be loaded.
    Folder *addFolder(AccountState *accountState, const FolderDefinition &folderDefinition);
    // Takes the folder out of the registry and the settings; a running folder is deleted once
    // its run has finished.
    void removeFolder(Folder *folder);

    // Whether a local path may become a new sync folder: its own state and the registered
    // folders around it. The text is empty exactly for Valid.
    enum class PathValidityResult {
        Valid = 0,
        ErrorInvalidPath = 1,
        ErrorContainsSyncFolder = 2,
        ErrorInsideSyncFolder = 3,
        ErrorUsedForSameAccount = 4,
    };
    enum class GoodPathStrategy {
        NewPathOnly = 0,
        ExistingPathAllowed = 1,
    };
    // serverUrl carries the user of the account being set up; invalid compares no account.
    [[nodiscard]] std::pair<PathValidityResult, QString> checkPathValidityForNewFolder(
        const QString &path, const QUrl &serverUrl = QUrl()) const;
    // basePath, or basePath followed by 2 to 100, the first that passes; basePath when none does.
    [[nodiscard]] QString findGoodPathForNewSyncFolder(
        const QString &basePath, const QUrl &serverUrl, GoodPathStrategy strategy) const;

    // Starting from scratch: the first free "<path> (backup)" name, and the move of a folder
    // that is not empty to it, leaving an empty folder in its place.
    [[nodiscard]] QString getBackupName(QString path) const;
    bool startFromScratch(const QString &localFolder);
    // Leaves a share received from another user (never an encrypted one).
    void leaveShare(const QString &localFile);

    // Folders of one older ".cfg" file for one account (see setupFoldersMigration).
    void setupLegacyFolder(const QString &fileNamePath, AccountState *accountState);

    // Selective sync through a local path (the folder holding it decides).
    void addFolderToSelectiveSyncList(const QString &path, SyncJournalDb::SelectiveSyncListType type);
    void whitelistFolderPath(const QString &path);
    void blacklistFolderPath(const QString &path);

    [[nodiscard]] bool ignoreHiddenFiles() const;
    void setIgnoreHiddenFiles(bool ignore);
    // Failure text when the folder holds the journals of several accounts.
    [[nodiscard]] Result<void, QString> unsupportedConfiguration(const QString &path) const;
    static int numberOfSyncJournals(const QString &path);

    // The tray's summary of folders, and one folder's tooltip text.
    static void trayOverallStatus(const QList<Folder *> &folders, SyncResult::Status *status,
        bool *unresolvedConflicts, const ProgressInfo **progress);
    static QString trayTooltipStatusString(SyncResult::Status syncStatus, bool hasUnresolvedConflicts,
        bool paused, const ProgressInfo *progress);

    // Scheduling.
    void scheduleFolder(Folder *folder);
    void setSyncEnabled(bool enabled);
    [[nodiscard]] bool isSyncEnabled() const { return _syncEnabled; }
    [[nodiscard]] QList<Folder *> scheduleQueue() const { return _scheduledFolders; }
    [[nodiscard]] Folder *currentSyncFolder() const { return _currentSyncFolder; }
    [[nodiscard]] Folder *lastSyncFolder() const { return _lastSyncFolder.data(); }
    [[nodiscard]] bool isAnySyncRunning() const;
    void startScheduledSyncSoon();
    // Puts the folder at the front of the queue, whatever its failures.
    void scheduleFolderNext(Folder *folder);
    // The next start waits for no pause, then the folder is queued.
    void scheduleFolderForImmediateSync(Folder *folder);
    // Every folder that can sync, in alias order.
    void scheduleAllFolders();
    // Asks the folder for its root ETag unless it syncs, waits or was checked too recently.
    void runEtagJobIfPossible(Folder *folder);
    // The account's capabilities offer file pushes and its push connection is ready.
    static bool pushNotificationsFilesReady(const AccountPtr &account);
    // Hands the account's bandwidth limits to its running folders.
    void setDirtyNetworkLimits(const AccountPtr &account) const;
    // Nothing to restart on this platform: it only logs.
    static void restartApplication();

signals:
    // A folder's state changed; null for all of them.
    void folderSyncStateChange(HVC::Folder *folder);
    void scheduleQueueChanged();
    void folderListChanged(const HVC::Folder::Map &folders);
    void wipeDone(HVC::AccountState *account, bool success);

public slots:
    void slotAccountStateChanged();
    void slotServerVersionChanged(HVC::AccountPtr account);
    void slotScheduleAppRestart();
    void slotSyncOnceFileUnlocks(const QString &path);
    // Runs the ETag jobs of the folders one at a time.
    void slotScheduleETagJob(const QString &alias, HVC::RequestEtagJob *job);
    // Stops the running syncs, wipes the folder's blacklist, unpauses it and starts it next.
    void forceSyncForFolder(HVC::Folder *folder);
    void slotConnectToPushNotifications(const HVC::AccountPtr &account);
    void slotProcessFilesPushNotification(HVC::Account *account);
    void slotProcessFileIdsPushNotification(HVC::Account *account, const QList<qint64> &fileIds);
    void removeE2eFiles(const HVC::AccountPtr &account) const;
    // Removes every folder of the account with its local directory; wipeDone tells the outcome.
    void slotWipeFolderForAccount(HVC::AccountState *accountState);
    // Asks the server to delete the item, then syncs its folder; an empty token sends none.
    void slotLeaveShare(const QString &localFile, const QByteArray &folderToken = {});

private slots:
    void slotFolderSyncStarted();
    void slotFolderSyncFinished(const HVC::SyncResult &result);
    void slotForwardFolderSyncStateChange();
    void slotFolderSyncPaused(HVC::Folder *folder, bool paused);
    void slotFolderCanSyncChanged();
    void slotSetupPushNotifications(const HVC::Folder::Map &folders);
    void slotEtagPollTimerTimeout();
    void slotScheduleFolderByTime();
    void slotStartScheduledFolderSync();
    void slotRemoveFoldersForAccount(HVC::AccountState *accountState);
    void slotAccountRemoved(HVC::AccountState *accountState);
    void slotWatchedFileUnlocked(const QString &path);
    void slotEtagJobDestroyed(QObject *job);
    void slotRunOneEtagJob();

private:
    // The stored folders (subgroups) aliases of the folders group settings stands in.
    void setupFoldersHelper(QSettings &settings, const AccountStatePtr &account, const QStringList &aliases,
        const QStringList &ignoreKeys, bool backwardsCompatible, bool foldersWithPlaceholders);
    // Folders of older configuration files, when the settings hold no account groups.
    int setupFoldersMigration();
    // One folders group ("Folders", "FoldersWithPlaceholders") of an older file.
    void setupLegacyFoldersGroup(QSettings &settings, const QString &group, AccountState *accountState);
    // A folder taken out of the map: deleted now, or once its terminated run has finished.
    void deleteFolderWhenDone(Folder *folder, bool wasRunning);
    // Moves a journal an older version kept outside the folder (with its companions) into it.
    static void relocateJournal(
        const QString &oldJournalPath, const QString &localPath, const QString &newName);
    // The folder's sandbox access from its bookmark; true when the bookmark was made anew.
    static bool restoreSandboxAccess(
        FolderDefinition &definition, std::unique_ptr<Utility::MacSandboxPersistentAccess> *access);
    void postSandboxNoticeIfNeeded();
    // Resets the folder's result and appends it to the queue.
    void enqueueFolder(Folder *folder);

    QSet<Folder *> _disabledFolders;
    Folder::Map _folderMap;
    QString _folderConfigPath;
    Folder *_currentSyncFolder = nullptr;
    QPointer<Folder> _lastSyncFolder;
    bool _syncEnabled = true;
    QSet<QString> _blockedFolderAliases;
    QTimer _etagPollTimer;
    // The ETag check running for each account: one at a time per account, so that a server
    // that answers slowly holds back the checks of its own account only. Keys are never
    // dereferenced.
    QHash<const AccountState *, QPointer<RequestEtagJob>> _currentEtagJobs;
    std::unique_ptr<LockWatcher> _lockWatcher;
    QTimer _timeScheduler;
    QList<Folder *> _scheduledFolders;
    QTimer _startScheduledSyncTimer;
    bool _nextSyncShouldStartImmediately = false;
    std::unique_ptr<SocketApi> _socketApi;
    bool _appRestartRequired = false;

    static FolderMan *_instance;
};

} // namespace HVC
