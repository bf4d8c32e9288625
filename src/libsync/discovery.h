// The directory job of discovery: lists one directory on the server and on disk where needed,
// merges both with the journal by name and settles an instruction for every entry.
#pragma once

#include "discoverysingledirectoryjob.h"
#include "folderquota.h"
#include "localinfo.h"
#include "pinstate.h"
#include "remoteinfo.h"
#include "remotepermissions.h"
#include "rezod_exclude.h"
#include "syncfileitem.h"
#include "syncjournalfilerecord.h"
#include "tolvarysynclib.h"

#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QString>

#include <deque>
#include <map>

namespace HVC {

Q_DECLARE_LOGGING_CATEGORY(lcDisco)

class DiscoveryPhase;

// One directory of one discovery. Child jobs are Qt children of their parent job; the root job
// and held-back deletions are children of the phase. It finishes once (finished), after its
// listings, the asynchronous checks of its entries and all its child jobs; its own item is
// emitted by whoever started it. Main thread only; the local listing runs on the pool.
class TOLVARYSYNC_EXPORT ProcessDirectoryJob : public QObject
{
    Q_OBJECT
public:
    // How one side of a directory is queried.
    enum QueryMode {
        NormalQuery = 0,
        // The directory does not exist on that side: every child is absent there.
        ParentDontExist = 1,
        // Known unchanged on that side: the journal stands in for the listing.
        ParentNotChanged = 2,
        // Inside a folder excluded by selective sync: nothing is listed on that side.
        InBlackList = 3,
    };
    Q_ENUM(QueryMode)

    // The four forms of one path, each relative to the sync root; the root is four empty strings.
    struct PathTuple
    {
        // As the journal records it.
        QString _original;
        // After the renames found in this run; the path the item carries.
        QString _target;
        // On the server (for an encrypted entry, its mangled path).
        QString _server;
        // On disk.
        QString _local;

        [[nodiscard]] PathTuple addName(const QString &name) const;
    };

    // The three sources of one name.
    struct Entries
    {
        // When not empty, the name processed instead of the map key.
        QString mergedName;
        SyncJournalFileRecord dbEntry;
        RemoteInfo serverEntry;
        LocalInfo localEntry;
    };

    // What a move may do: (source may leave, item may arrive, destination allows creating it).
    struct MoveCheck
    {
        bool sourceAllowed = true;
        bool targetAllowed = true;
        bool targetCreateAllowed = true;
    };

    // The sync root of a whole-folder run; the phase is the parent.
    explicit ProcessDirectoryJob(
        DiscoveryPhase *data, PinState inheritedPinState, qint64 lastSyncTime, QObject *parent);
    // A child directory, created by the parent's analysis.
    explicit ProcessDirectoryJob(const PathTuple &path, const SyncFileItemPtr &dirItem, QueryMode localMode,
        QueryMode serverMode, qint64 lastSyncTime, ProcessDirectoryJob *parent);
    // The directory of a single-item run.
    explicit ProcessDirectoryJob(DiscoveryPhase *data, PinState inheritedPinState, const PathTuple &path,
        const SyncFileItemPtr &dirItem, const SyncFileItemPtr &parentDirItem, QueryMode localMode,
        qint64 lastSyncTime, QObject *parent);
    ~ProcessDirectoryJob() override;

    void start();
    // Starts up to jobBudget child jobs in this subtree, running children first; returns how
    // many it started. Finishes the job when nothing is left.
    int processSubJobs(int jobBudget);

    void setInsideEncryptedTree(bool isInsideEncryptedTree) { _underEncryption = isInsideEncryptedTree; }
    [[nodiscard]] bool isInsideEncryptedTree() const { return _underEncryption; }

signals:
    void finished();
    void etag(const QByteArray &etag, const QDateTime &time);
    void updatedRootFolderQuota(int64_t bytesUsed, int64_t bytesAvailable);
    void rootFileIdReceived(qlonglong fileId);

private slots:
    void setFolderQuota(const HVC::FolderQuota &folderQuota);
    void subJobFinished();

private:
    friend class DiscoveryPhase;

    // Listings and the merge.
    void computePinState(PinState parentPinState);
    void startAsyncServerQuery();
    // Makes the top encrypted folder above this one known from the journal when no listing did.
    void noteEncryptedTopFolderFromJournal();
    void startAsyncLocalQuery();
    void serverQueryFinished(const HttpResult<QList<RemoteInfo>> &result, DiscoverySingleDirectoryJob *job);
    void localQueryFinished(const QList<LocalInfo> &entries);
    void localQueryFailed(const QString &message, bool fatal);
    void process();
    // Ends the job at once with its item ignored: its entries are never examined. Releases the
    // budget of a listing still in flight, whose result is dropped when it arrives.
    void finishEarly(const QString &message);
    void releaseListings();
    void emitRefusedServerNames(const QStringList &names);
    // An error item for a child the server lists that this run does not sync.
    void emitRefusedEntry(const QString &name, const QString &reason);
    // The server's removal of a file its encrypted folder's metadata no longer lists, left over
    // from a deletion this device synced the file before (serverPath: its server path).
    void emitLeftoverRemoval(const RemoteInfo &serverEntry, const QString &serverPath);
    // A local entry that exists but could not be examined: reported, and neither it, its
    // journal row nor its server side is touched this run.
    void emitUnexaminedLocalEntry(const PathTuple &path, const LocalInfo &localEntry);
    // Queues the phase's scheduleMoreJobs on a zero-delay timer.
    void scheduleMoreJobsSoon();
    void dbError();
    [[nodiscard]] bool isVfsWithSuffix() const;
    [[nodiscard]] bool hasVirtualFileSuffix(const QString &name) const;
    void chopVirtualFileSuffix(QString &name) const;
    void addVirtualFileSuffix(QString &name) const;

    // Exclusion, names and selective sync.
    bool handleExcluded(const QString &path, const Entries &entries,
        const std::map<QString, Entries> &mergedEntries, bool isHidden, bool inBlockList);
    void processBlacklisted(
        const PathTuple &path, const LocalInfo &localEntry, const SyncJournalFileRecord &dbEntry);
    // Renames the entry with trailing spaces, only the one localEntry saw.
    bool maybeRenameForWindowsCompatibility(
        const QString &absolutePath, REZOD_EXCLUDE_TYPE excludeReason, const LocalInfo &localEntry);
    bool canRemoveCaseClashConflictedCopy(
        const QString &path, const std::map<QString, Entries> &mergedEntries);
    void checkAndUpdateSelectiveSyncListsForE2eeFolders(const QString &path);

    // Item creation and the server side.
    // The journal path of an encrypted top-level folder this device syncs elsewhere whose id the
    // server now gives the folder at path, while the folder synced at path is listed nowhere in
    // this directory: the user moved it onto a folder deleted on the server. Empty otherwise.
    [[nodiscard]] QString moveOntoDeletedFolder(
        const PathTuple &path, const Entries &entry, const std::map<QString, Entries> &entries) const;
    void processFile(PathTuple path, const LocalInfo &localEntry, const RemoteInfo &serverEntry,
        const SyncJournalFileRecord &dbEntry);
    void processFileAnalyzeRemoteInfo(const SyncFileItemPtr &item, PathTuple path,
        const LocalInfo &localEntry, const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry);
    void analyzeKnownServerEntry(const SyncFileItemPtr &item, PathTuple path, const LocalInfo &localEntry,
        const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry);
    void detectServerRename(const SyncFileItemPtr &item, PathTuple path, const LocalInfo &localEntry,
        const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry);
    void postProcessServerNew(const SyncFileItemPtr &item, PathTuple &path, const LocalInfo &localEntry,
        const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry);
    [[nodiscard]] QString discoverySummary(const PathTuple &path, const LocalInfo &localEntry,
        const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry) const;

    // The local side.
    void processFileAnalyzeLocalInfo(const SyncFileItemPtr &item, PathTuple path, const LocalInfo &localEntry,
        const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry, QueryMode childServerMode);
    void analyzeLocalRename(const SyncFileItemPtr &item, PathTuple path, const LocalInfo &localEntry,
        const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry, QueryMode childServerMode);
    void finalizeLocalAnalysis(const SyncFileItemPtr &item, PathTuple path, const LocalInfo &localEntry,
        const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry, QueryMode childServerMode);
    void postProcessLocalNew(const SyncFileItemPtr &item, const PathTuple &path, const LocalInfo &localEntry);
    [[nodiscard]] bool checkNewDeleteConflict(const SyncFileItemPtr &item, const LocalInfo &localEntry) const;
    [[nodiscard]] qint64 folderBytesAvailable(
        const SyncFileItemPtr &item, FolderQuota::ServerEntry serverEntry) const;
    [[nodiscard]] QStringList queryEditorsKeepingFileBusy(
        const SyncFileItemPtr &item, const PathTuple &path) const;

    // Conflicts, permissions and the end of an item.
    void processFileConflict(const SyncFileItemPtr &item, PathTuple path, const LocalInfo &localEntry,
        const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry);
    // The entries are those the item was made from: its summary, for the log, is written only
    // for an item that gets an instruction or when debug lines are on.
    void processFileFinalize(const SyncFileItemPtr &item, PathTuple path, const LocalInfo &localEntry,
        const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry, bool recurse,
        QueryMode childLocalMode, QueryMode childServerMode);
    bool checkPermissions(const SyncFileItemPtr &item);
    [[nodiscard]] MoveCheck checkMovePermissions(
        RemotePermissions sourcePerms, const QString &movedPath, bool isDirectory) const;
    [[nodiscard]] RemotePermissions destinationPermissions() const;
    [[nodiscard]] bool isAnyParentBeingRestored(const QString &file) const;
    [[nodiscard]] bool isRename(const QString &path) const;
    void setupDbPinStateActions(SyncJournalFileRecord &record);

    // Null for the sync root.
    SyncFileItemPtr _dirItem;
    qint64 _lastSyncTime = 0;
    SyncFileItemPtr _dirParentItem;
    QueryMode _serverMode = NormalQuery;
    QueryMode _localMode = NormalQuery;
    QList<RemoteInfo> _serverListing;
    QList<LocalInfo> _localListing;
    bool _serverQueryDone = false;
    bool _localQueryDone = false;
    // Listings of this job counted in the phase's budget and not yet answered.
    bool _serverListingInFlight = false;
    bool _localListingInFlight = false;
    RemotePermissions _ownPermissions;
    QPointer<DiscoverySingleDirectoryJob> _serverListingJob;
    // -1 once the job has finished.
    int _pendingSteps = 0;
    std::deque<ProcessDirectoryJob *> _waitingChildren;
    QList<ProcessDirectoryJob *> _startedChildren;
    // Guarded: a job that outlives its phase during tear-down must not touch it.
    QPointer<DiscoveryPhase> _phase;
    PathTuple _dirPath;
    bool _descendantChanged = false;
    bool _descendantIgnored = false;
    // A listing at or below this folder failed: the folders above must be listed again next run,
    // so they are recorded without the server's new ETag.
    bool _descendantUnread = false;
    PinState _dirPinState = PinState::Unspecified;
    bool _underEncryption = false;
    FolderQuota _folderQuota;
    // Read the local side even where the local scope says it did not change.
    bool _forceLocalRead = false;
};

// Computes the checksum of the file at path below root of the type named by header into the
// item's checksum header, read beneath the root's handle from the file the listing saw as entry
// (its device and inode); false when the type is unknown or the file cannot be read. When another
// file or a link stands at the name, true with an empty header: no checksum holds for the entry.
TOLVARYSYNC_EXPORT bool computeLocalChecksum(const QByteArray &header, const QString &root,
    const QString &path, const LocalInfo &entry, const SyncFileItemPtr &item);

} // namespace HVC
