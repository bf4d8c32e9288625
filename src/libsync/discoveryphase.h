// The state one discovery shares between its directory jobs: the listing budget, deletions and
// renames found so far, held-back directory deletions and the selective-sync checks.
#pragma once

#include "account.h"
#include "remotepermissions.h"
#include "syncfileitem.h"
#include "syncoptions.h"
#include "tolvarysynclib.h"

#include <QHash>
#include <QLoggingCategory>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

class ExcludedFiles;

namespace HVC {

Q_DECLARE_LOGGING_CATEGORY(lcDiscovery)

class ProcessDirectoryJob;
class SyncJournalDb;

// Replaces the deepest renamed ancestor of path by its new name; the path itself is never
// looked up. path unchanged when no ancestor was renamed.
TOLVARYSYNC_EXPORT QString adjustRenamedPath(const QMap<QString, QString> &renameMap, const QString &path);

// One per sync run, created and configured by the engine, which owns it and releases it with
// deleteLater. Owns the root job and the held-back deletion jobs (Qt children); the tree below
// is owned by the root job. Main thread only; local listings reach it through queued signals.
// Paths are relative to the sync root, "/"-separated, without leading or trailing "/".
class TOLVARYSYNC_EXPORT DiscoveryPhase : public QObject
{
    Q_OBJECT
public:
    DiscoveryPhase() = default;
    ~DiscoveryPhase() override;

    // Connects the job's end, makes it the running root job and starts it.
    void startJob(ProcessDirectoryJob *job);
    // Lets the running tree start as many directory jobs as the listing budget leaves.
    void scheduleMoreJobs();

    [[nodiscard]] bool isInSelectiveSyncBlackList(const QString &path) const;
    [[nodiscard]] bool activeFolderSizeLimit() const;
    [[nodiscard]] bool notifyExistingFolderOverLimit() const;

    // Calls callback(true) to hold a folder new on the server back, callback(false) to sync it;
    // possibly later, after asking the server for the folder's size.
    void checkSelectiveSyncNewFolder(
        const QString &path, RemotePermissions remotePerm, const std::function<void(bool)> &callback);
    // May emit existingFolderNowBig later; the folder keeps syncing meanwhile.
    void checkSelectiveSyncExistingFolder(const QString &path);
    // callback(true) when the server reports the folder at or over the limit; a failed request
    // counts as within it.
    void checkFolderSizeLimit(const QString &path, const std::function<void(bool)> &callback);

    // Down applies the server's renames, any other direction the local ones.
    [[nodiscard]] QString adjustRenamedPath(const QString &path, SyncFileItem::Direction direction) const;
    [[nodiscard]] bool isRenamed(const QString &path) const;
    // A folder whose held deletion has already been looked into, its content planned as deleted.
    [[nodiscard]] bool deletionAlreadyPlanned(const QString &path) const;
    // (whether a deletion of the journal path was cancelled, the ETag of what it deleted)
    std::pair<bool, QByteArray> findAndCancelDeletedJob(const QString &path);
    // Holds the job of a directory to delete until the main tree is done; takes ownership.
    void enqueueDirectoryToDelete(const QString &path, ProcessDirectoryJob *job);
    [[nodiscard]] bool recursiveCheckForDeletedParents(const QString &path) const;
    // The removal of the nearest ancestor of path (or path itself) found so far; null when none.
    [[nodiscard]] SyncFileItemPtr deletedAncestorItem(const QString &path) const;
    void markPermanentDeletionRequests();

    void setSelectiveSyncBlackList(const QStringList &list);
    void setSelectiveSyncWhiteList(const QStringList &list);

    QPointer<ProcessDirectoryJob> _activeRootJob;
    QMap<QString, SyncFileItemPtr> _deletedItemsByPath;
    QStringList _restoringDirectories;
    QMap<QString, ProcessDirectoryJob *> _heldDeletionJobs;
    // Held deletions already looked into: what lies below them is decided, so such a folder can
    // no longer be taken for the source of a move (its content would be planned twice).
    QSet<QString> _startedDeletionJobs;
    QMap<QString, QString> _serverRenames;
    QMap<QString, QString> _localRenames;
    QMap<QString, bool> _blockedDeletePrefixes;
    int _listingsInFlight = 0;
    QStringList _selectiveBlockList;
    QStringList _selectiveAllowList;
    // Sources of encrypted moves, deleted for good once their targets went up; by source path.
    QHash<QString, QString> _permanentDeletionPaths;
    // Both end in "/".
    QString _localRoot;
    QString _remoteRoot;
    SyncJournalDb *_journalDb = nullptr;
    AccountPtr _account;
    SyncOptions _runOptions;
    ExcludedFiles *_exclusionRules = nullptr;
    QRegularExpression _refusedNamePattern;
    QStringList _serverRefusedNames;
    // Full local paths whose names the user accepted although they break the name rules.
    QStringList _spaceRuleExemptPaths;
    bool _windowsNameRules = false;
    bool _skipHiddenFiles = false;
    // Whether a directory (by local or journal path) must be read from disk in this run.
    std::function<bool(const QString &)> _needsLocalRead;
    QByteArray _serverFingerprint;
    bool _followUpSyncNeeded = false;
    // Seconds after which a new run must look at the file.
    QHash<QString, qint64> _delayedResyncPaths;
    QStringList _cancelledResyncPaths;
    // When not empty, the only server paths the next directory processed may yield.
    QStringList _listExclusiveFiles;
    QStringList _refusedFileNames;
    QStringList _refusedBaseNames;
    QStringList _refusedExtensions;
    QStringList _refusedCharacters;
    bool _sawUploadErrors = false;
    bool _sawServerRemovals = false;
    // The file rows this run deleted as stale (on neither side any more), by inode: the engine
    // may still need to know where a file it finds elsewhere was recorded.
    QHash<quint64, SyncJournalFileRecord> _staleFileRows;
    bool _noCaseClashRecords = false;
    bool _checkOthersWritable = false;
    QSet<QString> _encryptedTopFolders;
    // Encrypted top-level folders the server moved onto a folder deleted there: left as they are
    // in this run, which removes the deleted folder, so that the next one follows the move.
    QSet<QString> _foldersAwaitingMove;
    // Directories replaced by a file in this run whose old content is examined, by path.
    QMap<QString, SyncFileItemPtr> _typeChangesToFiles;
    // Deleted directories that hold something ignored and content changed on the other side:
    // the end of discovery brings them back or keeps them, never deletes them.
    QSet<QString> _removalsHoldingIgnored;

signals:
    void fatalError(const QString &errorString, HVC::ErrorCategory errorCategory);
    void itemDiscovered(const HVC::SyncFileItemPtr &item);
    void finished();
    void newBigFolder(const QString &folder, bool isExternal);
    void existingFolderNowBig(const QString &folder);
    void silentlyExcluded(const QString &folderPath);
    void addErrorToGui(HVC::SyncFileItem::Status status, const QString &errorMessage, const QString &subject,
        HVC::ErrorCategory category);
    void remnantReadOnlyFolderDiscovered(const HVC::SyncFileItemPtr &item);

private slots:
    void slotItemDiscovered(const HVC::SyncFileItemPtr &item);

private:
    void rootJobFinished(ProcessDirectoryJob *job);
    // After every held deletion ran: a deleted directory whose content changed on the side that
    // keeps it is created again on the other side instead, and one that still holds entries
    // that could not be handled stays; its unchanged entries are removed one by one. A directory
    // replaced by a file under the same conditions becomes a conflict.
    void keepChangedContentOfReplacedDirectories();
    // A folder moved locally carries what lies below its old place: the deletion of such an entry
    // on the server stands only when it is gone under the new place too, and nothing is made
    // here at the old place. Another job may have planned those from the old place's rows or
    // listing before the move was known.
    void keepWhatMovedFoldersCarry();
    // The directory at path (after this run's moves) that is to be deleted or replaced by a
    // file; null when none.
    [[nodiscard]] SyncFileItemPtr replacedDirectoryAt(const QString &path) const;
    // The nearest such directory above path.
    [[nodiscard]] SyncFileItemPtr replacedAncestor(const QString &path) const;

    // Items that may lie below a deleted or replaced directory: everything the held deletions
    // find, and what is found below a directory replaced by a file.
    QList<SyncFileItemPtr> _itemsWatchedForLoss;
    // Every deletion on the server, new local entry and local folder move planned in this run.
    QList<SyncFileItemPtr> _serverRemovals;
    QList<SyncFileItemPtr> _newDownloads;
    QList<SyncFileItemPtr> _localFolderMoves;
    bool _runningHeldDeletions = false;
    // The items of held deletions by their path after this run's moves; _deletedItemsByPath
    // keys them by the journal's path and says which still stand.
    QMap<QString, SyncFileItemPtr> _deletedDirectoriesByDestination;
};

} // namespace HVC
