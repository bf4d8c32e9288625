// Carries out one sync run's items: builds the job tree, runs it within the active-job limits and
// offers the leaf jobs the run's journal, account, paths and services.
#pragma once

#include "accountfwd.h"
#include "result.h"
#include "syncfileitem.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "syncoptions.h"
#include "tolvarysynclib.h"
#include "vfs.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QLoggingCategory>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>

#include <deque>
#include <memory>
#include <optional>

class QTimer;
struct stat;

namespace HVC {

TOLVARYSYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcPropagator) TOLVARYSYNC_EXPORT
    Q_DECLARE_LOGGING_CATEGORY(lcDirectory) TOLVARYSYNC_EXPORT
    Q_DECLARE_LOGGING_CATEGORY(lcRootDirectory) TOLVARYSYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcCleanupPolls)

        class BandwidthManager;
class PropagateDirectory;
class PropagateItemJob;
class PropagateRootDirectory;
class PropagatorCompositeJob;
namespace FileSystem {
    class FolderBelow;
}
class PropagatorJob;
class SyncJournalDb;

// Free local disk space below which downloads stop ("HALVANE_FREE_SPACE_BYTES", 1 GB by default),
// and the critical limit below which a run does not start ("HALVANE_CRITICAL_FREE_SPACE_BYTES",
// 512 MB, at most the first). Each variable is read once per process.
TOLVARYSYNC_EXPORT qint64 freeSpaceLimit();
TOLVARYSYNC_EXPORT qint64 criticalFreeSpaceLimit();

// A server folder with none of the letters W, D, N, V, C and K is kept read-only on disk; an
// unknown (null) set is not.
TOLVARYSYNC_EXPORT bool folderPermissionsAreReadOnly(const RemotePermissions &permissions);

// One per run, owned by the engine, main thread only. Every job is a child object of it; it owns
// the tree's root. The engine may change the two rate limits while the run goes on.
// finished is emitted at most once, after start() or abort().
class TOLVARYSYNC_EXPORT HalvanePropagator : public QObject
{
    Q_OBJECT

public:
    enum DiskSpaceResult {
        DiskSpaceOk = 0,
        DiskSpaceLow = 1,
        DiskSpaceCritical = 2,
    };
    Q_ENUM(DiskSpaceResult)

    // localRoot and remoteRoot are kept with a trailing '/'. The block list belongs to the
    // engine and outlives this object.
    HalvanePropagator(AccountPtr account, const QString &localRoot, const QString &remoteRoot,
        SyncJournalDb *journal, QSet<QString> &bulkUploadBlockList);
    ~HalvanePropagator() override;

    void setSyncOptions(const SyncOptions &options);
    [[nodiscard]] const SyncOptions &syncOptions() const { return _runOptions; }

    // Builds the job tree from the sorted items (a directory before its contents) and schedules
    // the first pass. An empty list still ends with one finished.
    void start(SyncFileItemVector &&items);

    // The leaf job of one item, a child object of this propagator; null when the item needs
    // none. The caller decides when it is deleted.
    PropagateItemJob *createJob(const SyncFileItemPtr &item);
    // The upload of a file item: chunked into an upload folder when the item is larger than the
    // initial chunk size and the server offers it, else in one request.
    std::unique_ptr<PropagateItemJob> createUploadJob(SyncFileItemPtr item, bool deleteExisting);
    // The download of a file item; deleteExistingFolder removes a local folder of the name first.
    std::unique_ptr<PropagateItemJob> createDownloadJob(SyncFileItemPtr item, bool deleteExistingFolder);
    // Creates _bandwidth on first use; the transfer jobs call it before they start.
    void ensureBandwidthManager();

    // Bulk uploads of small files at the end of the tree: nothing is ever held back here.
    [[nodiscard]] bool isDelayedUploadItem(const SyncFileItemPtr &item) const;
    void pushDelayedUploadTask(SyncFileItemPtr item);
    void resetDelayedUploadTasks();
    void setScheduleDelayedTasks(bool active) { _heldUploadsStep = active; }
    void clearDelayedTasks() { _heldUploads.clear(); }

    // Asks for one scheduling pass on the next turn of the event loop, unless one is pending.
    void scheduleNextJob();
    // Jobs that may run freely; up to hardMaximumActiveJob() while some of them are quick.
    [[nodiscard]] int maximumActiveTransferJob() const;
    [[nodiscard]] int hardMaximumActiveJob() const;

    // Stops the run: the tree is aborted from the event loop, and synchronously 5 s later.
    void abort();

    // Services for the jobs.
    [[nodiscard]] AccountPtr account() const;
    [[nodiscard]] QString localPath() const { return _localRoot; }
    [[nodiscard]] QString remotePath() const { return _remoteRoot; }
    // The local sync root joined with a root-relative path, '/' separators.
    [[nodiscard]] QString fullLocalPath(const QString &relative) const;
    // The first of the folders above `relative` (below the sync root; not `relative` itself)
    // that is no real folder on disk any more, a link or a file in its place; empty when there
    // is none. Nothing is written, renamed or removed below it: it would land where a link points.
    [[nodiscard]] QString replacedFolderAbove(const QString &relative) const;
    // The sync folder's server path directly followed by a root-relative path.
    [[nodiscard]] QString fullRemotePath(const QString &relative) const;
    // A server path below the sync folder as the journal stores it.
    [[nodiscard]] QString fulllRemotePathToPathInSyncJournalDb(const QString &fullRemotePath) const;
    // The path with the renames of folders done earlier in this run applied.
    [[nodiscard]] QString adjustRenamedPath(const QString &path) const;
    // Transfers below this size count as quick for the scheduler.
    static qint64 smallFileSize() { return 100 * 1024; }
    void reportProgress(const SyncFileItem &item, qint64 bytes);
    [[nodiscard]] bool hasCaseClashAccessibilityProblem(const QString &relativePath) const;

    [[nodiscard]] DiskSpaceResult diskSpaceCheck() const;
    // The local file is as its journal record says (size and modification time), so its
    // content is on the server too; a dehydrated placeholder holds none. False for a file the
    // journal does not know: it exists nowhere else. Without a record of its own, the record at
    // recordPath counts: where the item was before a folder above it moved in this run. Judged
    // from what the caller found at the path (its lstat through its folder's handle), never from
    // a fresh look by the path, which a folder swapped for a link could lead outside.
    bool localEntryIsSynced(
        const QString &relativePath, const struct stat &info, const QString &recordPath = QString());
    // The file info shows is the one record was taken of at its place before a move (its
    // inode), unchanged since (size and modification time).
    bool localEntryIsAsMovedRecord(const struct stat &info, const SyncJournalFileRecord &record) const;
    // Removes the file or link at relativePath, reached through handles from the root, when
    // localEntryIsSynced judges it synced from what stands there. False with *unsynced when it
    // stays for that, else with *error.
    bool removeSyncedFile(
        const QString &relativePath, const QString &recordPath, bool *unsynced, QString *error);
    // The case-insensitive local file system maps the path onto an entry of another name.
    bool localFileNameClash(const QString &relativePath);
    // Renames the item's local file to a conflict copy, records it and, when the server takes
    // conflict uploads, queues the copy's upload into composite. False with error on failure.
    // Every step goes through the handle of the item's folder: folder's, when the caller holds it
    // for its act, else one resolved here. With judged, the file renamed is the one of that device
    // and inode (the one the caller compared), else it stays where it is and the call fails.
    bool createConflict(const SyncFileItemPtr &item, PropagatorCompositeJob *composite, QString *error,
        const FileSystem::FolderBelow *folder = nullptr, const struct stat *judged = nullptr);
    // Renames downloadedTemp to a case-clash name beside the item; empty on success, else the
    // error text. Through folder's handle, or one resolved here, as createConflict; with judged,
    // only the temporary file of that device and inode is renamed.
    Optional<QString> createCaseClashConflict(const SyncFileItemPtr &item, const QString &downloadedTemp,
        const FileSystem::FolderBelow *folder = nullptr, const struct stat *judged = nullptr);
    // Writes the item's journal record (under its destination, with its inode), then its
    // placeholder state. Ok or Locked, or the error text.
    Result<Vfs::ConvertToPlaceholderResult, QString> updateMetadata(const SyncFileItem &item,
        Vfs::UpdateMetadataTypes metadataKind = Vfs::AllMetadata,
        RecordInode recordInode = RecordInode::FromDisk);
    // How a failed updateMetadata of the item ends it: a record the journal refused because
    // another spelling of the name holds its key is an error of that item alone; any other
    // failure of the journal stops the run.
    [[nodiscard]] SyncFileItem::Status metadataFailureStatus(const SyncFileItem &item) const;
    static Result<Vfs::ConvertToPlaceholderResult, QString> staticUpdateMetadata(const SyncFileItem &item,
        const QString &localRoot, Vfs *vfs, SyncJournalDb *journal, Vfs::UpdateMetadataTypes metadataKind,
        RecordInode recordInode = RecordInode::FromDisk);

    // An item's journal writes are done: they are committed with those of other items, once
    // journalGroupItems items wrote or journalGroupMsec after the group's first. A kill loses
    // at most one group; a file then on both sides without a row is settled by content, as on a
    // first sync.
    void commitJournalGrouped(const QString &context);
    // Commits the group now: a failed item, an abort and the end of the run do.
    void commitJournal(const QString &context);
    static constexpr int journalGroupItems = 100;
    static constexpr int journalGroupMsec = 1000;

    // The transfers' resume rows. The engine reads which paths have one before the run; a path
    // known to have none is neither looked up nor deleted. Rows written in the run are counted in.
    void setPathsWithTransferInfo(
        std::optional<QSet<QString>> downloads, std::optional<QSet<QString>> uploads);
    SyncJournalDb::DownloadInfo downloadInfo(const QString &path);
    // An invalid record deletes the path's row.
    void setDownloadInfo(const QString &path, const SyncJournalDb::DownloadInfo &info);
    SyncJournalDb::UploadInfo uploadInfo(const QString &path);
    void setUploadInfo(const QString &path, const SyncJournalDb::UploadInfo &info);

    void addToBulkUploadBlackList(const QString &file);
    void removeFromBulkUploadBlackList(const QString &file);
    [[nodiscard]] bool isInBulkUploadBlackList(const QString &file) const;

    // Not owned.
    SyncJournalDb *_journalDb;
    // From finished on: no job of the tree starts any more.
    bool _finishSignalled = false;
    // Bytes per second, 0 for none; read by the bandwidth manager.
    int _downloadRateLimit = 0;
    int _uploadRateLimit = 0;
    // A child object, made by ensureBandwidthManager. Throttles this run's transfers from the two
    // limits.
    BandwidthManager *_bandwidth = nullptr;
    // From abort() until finished; leaf jobs do not start while it is set.
    bool _aborting = false;
    // From abort() on.
    bool _abortRequested = false;
    // Some leaf job had a request out when abort() came: the server may have carried it out
    // without the answer ever arriving here.
    bool _requestsInFlightAtAbort = false;
    // Leaf jobs with a request in flight. A job adds itself when it sends and removes itself when
    // it ends or is destroyed; never listed twice.
    QList<PropagateItemJob *> _activeJobList;
    // The engine must run again: only ever goes from false to true.
    bool _followUpSyncNeeded = false;
    // Remote folder path to the server quota guessed left, kept by the uploads.
    QHash<QString, qint64> _folderQuotaGuesses;
    // The chunked upload adapts it.
    qint64 _currentChunkSize = 10 * 1000 * 1000;
    // Old path to new path of each directory renamed in this run.
    QMap<QString, QString> _movedDirectories;
    // The rows of renames the server did not find at their source below a folder moved in this
    // run, as they were before the run: the engine has them follow that folder at the end.
    QList<SyncJournalFileRecord> _rowsOfUnfoundRenames;
    // The tree of the current run; null until start().
    std::unique_ptr<PropagateRootDirectory> _treeRoot;
    std::deque<SyncFileItemPtr> _heldUploads;
    bool _heldUploadsStep = false;

signals:
    // A job made an item discovery did not (a conflict copy's upload).
    void newItem(const HVC::SyncFileItemPtr &item);
    void itemCompleted(const HVC::SyncFileItemPtr &item, HVC::ErrorCategory category);
    void progress(const HVC::SyncFileItem &item, qint64 bytes);
    void finished(HVC::SyncFileItem::Status status);
    void seenLockedFile(const QString &fileName);
    // The run is about to change this local file (full path), so the watcher ignores it.
    void touchedFile(const QString &fileName);
    void insufficientLocalStorage();
    void insufficientRemoteStorage();

private slots:
    void abortTimeout();
    void emitFinished(HVC::SyncFileItem::Status status);
    void scheduleNextJobImpl();
    void commitJournalGroupOnTime();

private:
    using DirectoryStack = QList<QPair<QString, PropagateDirectory *>>;

    static void applyFileFilter(SyncFileItemVector &items, const QRegularExpression &filter);
    static void adjustDeletedFoldersWithNewChildren(SyncFileItemVector &items);
    // An encrypted item whose local type differs from the server's: the server's entry is removed
    // in this run, what is inside a local folder waits, and the next run uploads it all.
    void replaceEncryptedInTwoRuns(const SyncFileItemPtr &item, const SyncFileItemVector &items);
    void startDirectoryPropagation(const SyncFileItemPtr &item, DirectoryStack &directories,
        QList<PropagatorJob *> &deletions, QString &removedDirectory, const SyncFileItemVector &items);
    void startFilePropagation(const SyncFileItemPtr &item, DirectoryStack &directories,
        QList<PropagatorJob *> &deletions, QString &removedDirectory, QString &conflictDirectory,
        const SyncFileItemVector &items);
    // The job that brings the tree of the item's top-level encrypted folder to the 2.0 format:
    // the item joins the one queued there already, else a new one is queued.
    void queueMetadataMigration(
        const SyncFileItemPtr &item, PropagateDirectory *directoryJob, const DirectoryStack &directories);
    // Queues the conflict at items[conflictIndex], a local folder the server replaced by a file,
    // after the removals of what the server deleted below it and is unchanged here.
    void setAsideAfterRemovals(
        const SyncFileItemVector &items, qsizetype conflictIndex, PropagatorCompositeJob &contents);
    // Whether the item is, or changes the server inside, an encrypted folder.
    [[nodiscard]] bool needsEncryptedJob(const SyncFileItem &item) const;
    // Files go up and down encrypted, new folders are created and items deleted through the
    // folder's metadata, local-only steps need nothing; every other change there ends with a
    // clear error.
    [[nodiscard]] bool hasEncryptedJob(const SyncFileItem &item) const;
    // The record of the nearest folder above the file that has one (left invalid when none
    // does); false when the journal cannot be read.
    bool nearestRecordedFolder(const QString &file, SyncJournalFileRecord *record) const;
    PropagateItemJob *createEncryptionUnavailableJob(const SyncFileItemPtr &item);
    [[nodiscard]] bool canStartAnotherJob() const;

    AccountPtr _account;
    SyncOptions _runOptions;
    bool _schedulePending = false;
    // Items whose journal writes wait for the group's commit.
    int _uncommittedItems = 0;
    QTimer *_journalGroupTimer = nullptr;
    QString _localRoot;
    QString _remoteRoot;
    QSet<QString> &_bulkUploadBlockList;
    // Unset until the engine hands them over: then every path may have a row.
    std::optional<QSet<QString>> _pathsWithDownloadInfo;
    std::optional<QSet<QString>> _pathsWithUploadInfo;
};

} // namespace HVC
