// One synchronisation run of one sync folder from start to finish: the checks before it,
// discovery, the prompts, propagation and the journal upkeep around it.
#pragma once

#include "accountfwd.h"
#include "errorcategory.h"
#include "localdiscoverytracker.h"
#include "progressinfo.h"
#include "syncfileitem.h"
#include "syncfilestatus.h"
#include "syncoptions.h"
#include "tolvarysynclib.h"
#include "utility.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QLoggingCategory>
#include <QMultiMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>
#include <set>

class ExcludedFiles;
class TestSyncEngine;

namespace HVC {

TOLVARYSYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcEngine)

    class CleanupPollsJob;
class DiscoveryPhase;
class HalvanePropagator;
namespace FileSystem {
    class SyncRootRegistration;
}
class SyncFileStatusTracker;
class SyncJournalDb;
class Vfs;

// One per sync folder, kept for the folder's lifetime; main thread only. Every run is started by
// a queued call of startSync and ends with exactly one finished(success); a run-level failure
// emits syncError first. One run at a time per process: while any engine runs, another refuses
// to start. The engine owns its discovery phase and propagator per run, its exclusion rules,
// progress info and status tracker for its lifetime; the journal belongs to the folder.
class TOLVARYSYNC_EXPORT SyncEngine : public QObject
{
    Q_OBJECT
public:
    // What the folder should do after a run.
    enum AnotherSyncNeeded {
        NoFollowUp = 0,
        // Schedule the next run at once.
        ImmediateFollowUp = 1,
        // The run could not complete; it is not repeated at once.
        DelayedFollowUp = 2,
    };
    Q_ENUM(AnotherSyncNeeded)

    // Restricts the next run to one item.
    struct SingleItemDiscoveryOptions
    {
        // The directory to discover, relative to the root, or "/".
        QString discoveryPath;
        // The item inside it.
        QString filePath;
        SyncFileItemPtr discoveryDirItem;

        [[nodiscard]] bool isValid() const
        {
            return !filePath.isEmpty() && !discoveryPath.isEmpty()
                && ((discoveryDirItem && !discoveryDirItem->_file.isEmpty())
                    || discoveryPath == QStringLiteral("/"));
        }
    };

    // A local file younger than this (ms) counts as still being written and is not uploaded.
    static constexpr qint64 minimumFileAgeForUpload = 2000;

    // localPath must end with '/'. The journal is not owned and must outlive the engine.
    SyncEngine(AccountPtr account, const QString &localPath, const SyncOptions &options,
        const QString &remotePath, SyncJournalDb *journal);
    ~SyncEngine() override;

    [[nodiscard]] bool isSyncRunning() const { return _syncRunning; }
    [[nodiscard]] AnotherSyncNeeded isAnotherSyncNeeded() const { return _anotherSyncNeeded; }
    [[nodiscard]] LocalDiscoveryEnums::LocalDiscoveryStyle lastLocalDiscoveryStyle() const
    {
        return _lastLocalDiscoveryStyle;
    }
    [[nodiscard]] ExcludedFiles &excludedFiles() const { return *_excludedFiles; }
    [[nodiscard]] SyncFileStatusTracker &syncFileStatusTracker() const { return *_syncFileStatusTracker; }
    [[nodiscard]] SyncJournalDb *journal() const { return _journal; }
    [[nodiscard]] const ProgressInfo &progressInfo() const { return *_progressInfo; }
    [[nodiscard]] const SingleItemDiscoveryOptions &singleItemDiscoveryOptions() const
    {
        return _singleItemDiscoveryOptions;
    }
    [[nodiscard]] const SyncOptions &syncOptions() const { return _syncOptions; }
    [[nodiscard]] AccountPtr account() const;
    // Ends with '/'.
    [[nodiscard]] QString localPath() const { return _localPath; }
    [[nodiscard]] QString remotePath() const { return _remotePath; }
    [[nodiscard]] bool ignoreHiddenFiles() const { return _ignoreHiddenFiles; }
    [[nodiscard]] bool wasFileTouched(const QString &fn) const;
    // The local root joined with a root-relative path.
    [[nodiscard]] QString fullLocalPath(const QString &relativePath) const
    {
        return _localPath + relativePath;
    }
    // Whether discovery reads the directory at path (relative to the root) from disk.
    [[nodiscard]] bool shouldDiscoverLocally(const QString &path) const;
    void setFilesystemPermissionsReliable(bool reliable) { _filesystemPermissionsReliable = reliable; }

    // Forget every virtual item of a folder (rows and dehydrated placeholders), and turn every
    // recorded file into a placeholder of the Vfs's mode. localPath ends with '/'.
    static void wipeVirtualFiles(const QString &localPath, SyncJournalDb &journal, Vfs &vfs);
    static void switchToVirtualFiles(const QString &localPath, SyncJournalDb &journal, Vfs &vfs);

    // True from the start of a run's discovery until its end, in any engine of the process.
    [[nodiscard]] static bool isAnySyncRunning() { return s_anySyncRunning; }

public slots:
    void setSingleItemDiscoveryOptions(
        const HVC::SyncEngine::SingleItemDiscoveryOptions &singleItemDiscoveryOptions);
    void startSync();
    void abort();
    void setNetworkLimits(int upload, int download);
    void setSyncOptions(const HVC::SyncOptions &options) { _syncOptions = options; }
    void setIgnoreHiddenFiles(bool ignore) { _ignoreHiddenFiles = ignore; }
    void setLocalDiscoveryOptions(
        HVC::LocalDiscoveryEnums::LocalDiscoveryStyle style, std::set<QString> paths = {});
    void addAcceptedInvalidFileName(const QString &filePath);
    void setLocalDiscoveryEnforceWindowsFileNameCompatibility(bool value);

signals:
    void rootEtag(const QByteArray &etag, const QDateTime &time);
    void rootFileIdReceived(qlonglong fileId);
    // The sorted items just before propagation; receivers may change the list.
    void aboutToPropagate(HVC::SyncFileItemVector &items);
    void itemCompleted(const HVC::SyncFileItemPtr &item, HVC::ErrorCategory category);
    void transmissionProgress(const HVC::ProgressInfo &progress);
    void itemDiscovered(const HVC::SyncFileItemPtr &item);
    void syncError(const QString &message, HVC::ErrorCategory category = HVC::ErrorCategory::GenericError);
    void addErrorToGui(HVC::SyncFileItem::Status status, const QString &errorMessage, const QString &subject,
        HVC::ErrorCategory category);
    void finished(bool success);
    void started();
    // Asks to confirm a large deletion: call f(true) to cancel the run, f(false) to go on. Only
    // the first call counts, and only while the run that asked is still waiting.
    void aboutToRemoveAllFiles(HVC::SyncFileItem::Direction direction, std::function<void(bool)> f);
    void newBigFolder(const QString &folder, bool isExternal);
    void existingFolderNowBig(const QString &folder);
    void seenLockedFile(const QString &fileName);
    // The full local path of an office lock file of a document this run has just uploaded.
    void lockFileDetected(const QString &lockFile);
    // A delayed-run timer fired. The engine starts nothing itself: its owner knows whether the
    // folder is paused, the account connected, or another run under way.
    void delayedSyncRunDue();
    // The run that starts syncs a folder made again or mounted at the local path since the last
    // one: what watched the folder before watches the one replaced.
    void rootTakenAnew();

private slots:
    void slotFolderDiscovered(bool local, const QString &folder);
    void slotRootEtagReceived(const QByteArray &etag, const QDateTime &time);
    void slotRootFileIdReceived(qlonglong fileId);
    void slotItemCompleted(const HVC::SyncFileItemPtr &item, HVC::ErrorCategory category);
    void slotDiscoveryFinished();
    void slotPropagationFinished(HVC::SyncFileItem::Status status);
    void slotProgress(const HVC::SyncFileItem &item, qint64 current);
    void slotCleanPollsJobAborted(const QString &error, HVC::ErrorCategory category);
    void slotCleanPollsJobFinished();

    void slotItemDiscovered(const HVC::SyncFileItemPtr &item);
    void slotNewItem(const HVC::SyncFileItemPtr &item);
    void remnantReadOnlyFolderDiscovered(const HVC::SyncFileItemPtr &item);

    void detectFileLock(const HVC::SyncFileItemPtr &item);
    void slotSummaryError(const QString &message);
    void slotInsufficientLocalStorage();
    void slotInsufficientRemoteStorage();

    void slotAddTouchedFile(const QString &fn);
    void slotClearTouchedFiles();

    void slotScheduleFilesDelayedSync();
    void slotUnscheduleFilesDelayedSync();
    void slotCleanupScheduledSyncTimers();

private:
    friend class ::TestSyncEngine;

    // A single-shot timer of a delayed run, shared between the list and the files it serves.
    class ScheduledSyncTimer : public QTimer
    {
    public:
        QSet<QString> files;
    };

    struct ScheduledSyncBucket
    {
        qint64 delaySecs = 0;
        QStringList files;
    };

    // Run steps.
    // The folder at the local path now, when the registration takes it; false when the run is
    // refused.
    bool takeRootAsItIsNow();
    bool handleLeftoverPolls();
    // Sends the unlock of every folder lock an earlier process left; false when the run is refused.
    bool unlockLeftoverEncryptedFolders();
    bool checkLocalFolderAndSpace();
    bool startDiscovery(const QStringList &selectiveSyncBlackList);
    void configureDiscoveryNames();
    void createRootJob();
    [[nodiscard]] bool shouldRestartSync() const;
    void finishSync();
    void startPropagation();
    void finalize(bool success);
    void processCaseClashConflictsBeforeDiscovery();
    // Ends a request that never became a run: syncError, then finished(false).
    void refuseSync(const QString &message);
    // Disconnects the run's phase and releases it with deleteLater.
    void releaseDiscoveryPhase();

    // Discovered items.
    // True when the item counts as kept data.
    bool handleMetadataOnlyItem(const SyncFileItemPtr &item);
    void updateLocalMetadataFromItem(const SyncFileItem &item);
    bool updateServerMetadataOnDisk(const SyncFileItemPtr &item);

    // Blacklist and journal upkeep.
    bool checkErrorBlacklisting(SyncFileItem &item);
    void restoreOldFiles(SyncFileItemVector &syncItems);
    // A single-item run judges only the rows of the item it examined. Both give the paths whose
    // rows are left, unset when they are not known (a single-item run, a failed read).
    std::optional<QSet<QString>> deleteStaleDownloadInfos(const SyncFileItemVector &syncItems);
    // Removes the temporary download files discovery found that no download of the journal
    // resumes through: left by a run that was cut off before it could record or remove them.
    void deleteUnclaimedDownloadTemporaries(const SyncFileItemVector &syncItems);
    std::optional<QSet<QString>> deleteStaleUploadInfos(const SyncFileItemVector &syncItems);
    void deleteStaleErrorBlacklistEntries(const SyncFileItemVector &syncItems);
    // Removes journal rows below a path that has no folder row: the rows of a moved or replaced
    // folder's contents that their own items did not move, as when the run ended first.
    void deleteRowsOfGoneFolders();
    // After a run cut off: a new local file and a new server file proven one file, whose
    // transfer or move that run did without its row and which a user renamed since, become that
    // rename (see the definition).
    void takeRenamesOfUnrecordedTransfers();
    // The helpers of that: writes the row of a transfer cut off before it (the server's version,
    // held by the local file), and puts the rename in place of the two items.
    // The row names the inode of the local file as discovery saw it, which the caller proved to
    // hold the server's bytes: never a fresh look at whatever stands at the name by now.
    bool recordUnrecordedTransfer(
        const SyncFileItem &server, const QString &rowPath, const SyncFileItem &local);
    void replaceItems(
        const SyncFileItemPtr &first, const SyncFileItemPtr &second, const SyncFileItemPtr &replacement);
    void takeAsServerRename(const SyncFileItemPtr &local, const SyncFileItemPtr &server);
    void takeAsLocalRename(const SyncFileItemPtr &local, const SyncFileItemPtr &server);
    // The rows of renames the server did not find, because a folder above their source had not
    // moved there yet, go where that folder went: the next run carries the rename out from there
    // instead of uploading the entry anew beside the original.
    void carryRowsOfUnfoundRenames();
    void conflictRecordMaintenance();
    void caseClashConflictRecordMaintenance();

    // Prompts.
    bool handleMassDeletion();
    template <typename T>
    void promptUserBeforePropagation(T &&lambda);
    void cancelSyncOrContinue(bool cancel);
    void handleRemnantReadOnlyFolders();

    // Delayed runs.
    [[nodiscard]] QHash<qint64, ScheduledSyncBucket> groupNeededScheduledSyncRuns(qint64 bandSecs) const;
    [[nodiscard]] QSharedPointer<ScheduledSyncTimer> nearbyScheduledSyncTimer(
        qint64 delaySecs, qint64 bandSecs) const;
    void giveFilesToTimer(const QSharedPointer<ScheduledSyncTimer> &timer, const QStringList &files);

    SyncFileItemVector _syncItems;
    AccountPtr _account;
    bool _needsUpdate = false;
    bool _syncRunning = false;
    QString _localPath;
    // Lists the folder among the sync folders, so that a path named from elsewhere that leads into
    // it is acted on beneath its root.
    std::unique_ptr<FileSystem::SyncRootRegistration> _rootRegistration;
    QString _remotePath;
    QByteArray _remoteRootEtag;
    bool _rootFileIdReceived = false;
    qint64 _rootFileId = 0;
    SyncJournalDb *_journal;
    QPointer<DiscoveryPhase> _discoveryPhase;
    QSharedPointer<HalvanePropagator> _propagator;
    QSet<QString> _bulkUploadBlackList;
    QSet<QString> _discoveredConflictFiles;
    // Temporary download files this run's discovery found, folder-relative.
    QSet<QString> _foundDownloadTemporaries;
    std::unique_ptr<ProgressInfo> _progressInfo;
    std::unique_ptr<ExcludedFiles> _excludedFiles;
    std::unique_ptr<SyncFileStatusTracker> _syncFileStatusTracker;
    Utility::StopWatch _stopWatch;
    bool _hasKeptItems = false;
    bool _hasRemovedItems = false;
    // This run removes, moves or replaces a folder, or changes a file to a folder.
    bool _foldersChange = false;
    // The journal's cut-off mark as this run's propagation found it.
    bool _cutOffBefore = false;
    bool _ignoreHiddenFiles = false;
    int _uploadLimit = 0;
    int _downloadLimit = 0;
    SyncOptions _syncOptions;
    AnotherSyncNeeded _anotherSyncNeeded = NoFollowUp;
    bool _restartedForIncompleteDiscovery = false;
    // Ordered by the moment of the change, oldest first.
    QMultiMap<QElapsedTimer, QString> _touchedFiles;
    QElapsedTimer _lastFolderDiscoveredReport;
    QTimer _clearTouchedFilesTimer;
    QSet<QString> _reportedSummaryErrors;
    LocalDiscoveryEnums::LocalDiscoveryStyle _lastLocalDiscoveryStyle =
        LocalDiscoveryEnums::LocalDiscoveryStyle::FilesystemOnly;
    LocalDiscoveryEnums::LocalDiscoveryStyle _localDiscoveryStyle =
        LocalDiscoveryEnums::LocalDiscoveryStyle::FilesystemOnly;
    std::set<QString> _localDiscoveryPaths;
    QStringList _acceptedInvalidFileNames;
    bool _enforceWindowsFileNameCompatibility = false;
    QHash<QString, QSharedPointer<ScheduledSyncTimer>> _fileScheduledSyncTimers;
    QList<QSharedPointer<ScheduledSyncTimer>> _scheduledSyncTimers;
    SingleItemDiscoveryOptions _singleItemDiscoveryOptions;
    SyncFileItemVector _remnantReadOnlyFolders;
    bool _filesystemPermissionsReliable = true;
    // Counts the runs this engine started; a mass-deletion answer names the run that asked.
    quint64 _runId = 0;
    bool _waitingForDeletionAnswer = false;
    // A poll clean-up of this engine in flight; it holds the run flags until it ends.
    QPointer<CleanupPollsJob> _pollCleanupJob;
    // A phase released with deleteLater that may still be alive; the destructor deletes it.
    QPointer<DiscoveryPhase> _releasedDiscoveryPhase;

    static bool s_anySyncRunning;
};

} // namespace HVC

Q_DECLARE_METATYPE(HVC::SyncEngine::SingleItemDiscoveryOptions)
