// The discovery phase: the listing budget, the bookkeeping shared by the directory jobs, held
// deletions and the selective-sync checks of new and growing folders.
#include "discoveryphase.h"

#include "configfile.h"
#include "davnamespaces.h"
#include "discovery.h"
#include "filesystem.h"
#include "propfindjob.h"
#include "syncjournaldb.h"
#include "vfs.h"

#include <QHash>

#include <algorithm>

namespace HVC {

// Returns the path as it reads after the renames in the map, by swapping the deepest renamed
// folder above it. With "a" mapped to "b", "a/x/f" is tried as "a/x", then as "a", and becomes
// "b/x/f". Only one prefix is replaced, and the full path itself is not looked up, so a renamed
// entry's own path comes back unchanged.
QString adjustRenamedPath(const QMap<QString, QString> &renameMap, const QString &path)
{
    qsizetype slash = path.size();
    // Testing slash before the search keeps an empty path from passing -1 to lastIndexOf(), which
    // Qt reads as "start at the last character".
    while (slash > 0 && (slash = path.lastIndexOf(QLatin1Char('/'), slash - 1)) > 0) {
        const auto renamed = renameMap.constFind(path.left(slash));
        if (renamed != renameMap.constEnd())
            return *renamed + path.mid(slash);
    }
    return path;
}

// Held jobs and the running tree are Qt children: they go with the phase.
DiscoveryPhase::~DiscoveryPhase() = default;

// Runs for the first tree and again, through rootJobFinished(), for each held deletion, so one
// root job is active at a time.
void DiscoveryPhase::startJob(ProcessDirectoryJob *job)
{
    // The unique connection matters because this runs once per root job: a second connection would
    // call the slot twice per item and fill its lists with duplicates.
    connect(this, &DiscoveryPhase::itemDiscovered, this, &DiscoveryPhase::slotItemDiscovered,
        Qt::UniqueConnection);
    connect(job, &ProcessDirectoryJob::finished, this, [this, job] { rootJobFinished(job); });
    // Set before start(), so that a scheduleMoreJobs() call made while the job starts already
    // finds it.
    _activeRootJob = job;
    job->start();
}

// Chains the root jobs: each finished one starts the next held deletion, and only when none is
// left do the closing passes run and finished() go out.
void DiscoveryPhase::rootJobFinished(ProcessDirectoryJob *job)
{
    _activeRootJob.clear();
    if (job->_dirItem)
        emit itemDiscovered(job->_dirItem);
    // The job is still emitting its finished signal here, so it may only be deleted once control
    // is back in the event loop.
    job->deleteLater();

    if (!_heldDeletionJobs.isEmpty()) {
        const auto first = _heldDeletionJobs.begin();
        ProcessDirectoryJob *next = first.value();
        // Noted before the entry leaves the held map: from here on findAndCancelDeletedJob() can
        // no longer take the job, and deletionAlreadyPlanned() answers true instead. The key also
        // has to be read before erase() invalidates the iterator.
        _startedDeletionJobs.insert(first.key());
        _heldDeletionJobs.erase(first);
        // From now on slotItemDiscovered() watches all items, since what these jobs report lies in
        // directories about to be removed.
        _runningHeldDeletions = true;
        startJob(next);
        return;
    }

    // The order counts. The first two passes may withdraw or reverse removals, and the permanent
    // deletion requests are then matched against what is still a removal. All of it must be done
    // before finished() hands the result on.
    keepWhatMovedFoldersCarry();
    keepChangedContentOfReplacedDirectories();
    markPermanentDeletionRequests();
    emit finished();
}

void DiscoveryPhase::scheduleMoreJobs()
{
    // A configured value of zero or less still leaves room for one listing, or discovery would
    // never advance. With 6 allowed and 4 in flight, the active job may start 2 more.
    const int budget = std::max(1, _runOptions._parallelNetworkJobs);
    if (_activeRootJob && budget - _listingsInFlight > 0)
        _activeRootJob->processSubJobs(budget - _listingsInFlight);
}

bool DiscoveryPhase::isInSelectiveSyncBlackList(const QString &path) const
{
    if (_selectiveBlockList.isEmpty())
        return false;
    return SyncJournalDb::findPathInSelectiveSyncList(_selectiveBlockList, path);
}

bool DiscoveryPhase::activeFolderSizeLimit() const
{
    return _runOptions._newBigFolderSizeLimit > 0 && _runOptions._vfs && _runOptions._vfs->mode() == Vfs::Off;
}

bool DiscoveryPhase::notifyExistingFolderOverLimit() const
{
    return activeFolderSizeLimit() && ConfigFile().notifyExistingFoldersOverLimit();
}

// Answers through the callback: true holds the folder back and goes with a newBigFolder signal,
// false lets discovery go on into it. The callback may run before this method returns or later,
// when the server has replied, so callers must cope with both.
void DiscoveryPhase::checkSelectiveSyncNewFolder(
    const QString &path, RemotePermissions remotePerm, const std::function<void(bool)> &callback)
{
    const bool vfsOff = !_runOptions._vfs || _runOptions._vfs->mode() == Vfs::Off;
    if (_runOptions._confirmExternalStorage && vfsOff
        && remotePerm.testPermission(RemotePermissions::IsMounted)) {
        // Accepted only by name: an accepted parent does not cover a mount below it.
        if (_selectiveAllowList.contains(path + QLatin1Char('/'))) {
            callback(false);
            return;
        }
        emit newBigFolder(path, true);
        callback(true);
        return;
    }

    // Unlike for mounts above, an accepted parent is enough here and saves the size request.
    if (SyncJournalDb::findPathInSelectiveSyncList(_selectiveAllowList, path)) {
        callback(false);
        return;
    }

    checkFolderSizeLimit(path, [this, path, callback](bool overLimit) {
        if (overLimit) {
            emit newBigFolder(path, false);
            callback(true);
            return;
        }
        // A folder that passed is remembered as accepted, so folders below it are not measured
        // again. The list has to stay sorted for lower_bound(): with "A/" and "C/" present, "B"
        // goes in as "B/" between them, and an entry already there is not added twice.
        const QString entry = path + QLatin1Char('/');
        const auto at = std::lower_bound(_selectiveAllowList.begin(), _selectiveAllowList.end(), entry);
        if (at == _selectiveAllowList.end() || *at != entry)
            _selectiveAllowList.insert(at, entry);
        callback(false);
    });
}

// Only reports: the folder goes on syncing whatever its size. Folders on either list are skipped,
// as a choice about them has already been recorded.
void DiscoveryPhase::checkSelectiveSyncExistingFolder(const QString &path)
{
    if (!notifyExistingFolderOverLimit()
        || SyncJournalDb::findPathInSelectiveSyncList(_selectiveAllowList, path)
        || SyncJournalDb::findPathInSelectiveSyncList(_selectiveBlockList, path)) {
        return;
    }
    checkFolderSizeLimit(path, [this, path](bool overLimit) {
        if (overLimit)
            emit existingFolderNowBig(path);
    });
}

// Asks the server for the folder's size and passes on whether it reaches the limit. A limit below
// 1 or an active virtual file mode answers false at once, without a request. A failed request also
// answers false, so an error never holds a folder back.
void DiscoveryPhase::checkFolderSizeLimit(const QString &path, const std::function<void(bool)> &callback)
{
    const qint64 limit = _runOptions._newBigFolderSizeLimit;
    if (limit < 1 || (_runOptions._vfs && _runOptions._vfs->mode() != Vfs::Off)) {
        callback(false);
        return;
    }

    auto *job = new PropfindJob(_account, _remoteRoot + path, this);
    job->setProperties({QByteArray("resourcetype"), QByteArray(hvNamespaceC) + ":size"});
    connect(job, &PropfindJob::finishedWithError, this, [callback] { callback(false); });
    // The limit is captured by value, so the reply is judged by the limit in force when the
    // request was made.
    connect(job, &PropfindJob::result, this, [path, limit, callback](const QVariantMap &values) {
        const qint64 size = values.value(QStringLiteral("size")).toLongLong();
        qCDebug(lcDiscovery) << "Folder size check complete for" << path << "result:" << size
                             << "limit:" << limit;
        // Reaching the limit exactly counts as over it: size 500 with limit 500 gives true. A
        // reply without a size reads as 0 and stays under, since the limit is at least 1 here.
        callback(size >= limit);
    });
    job->start();
}

// Down looks through the renames made on the server, any other direction through the local ones.
QString DiscoveryPhase::adjustRenamedPath(const QString &path, SyncFileItem::Direction direction) const
{
    return HVC::adjustRenamedPath(direction == SyncFileItem::Down ? _serverRenames : _localRenames, path);
}

// Matches the renamed entry's own old path only; something below a renamed folder is not reported.
bool DiscoveryPhase::isRenamed(const QString &path) const
{
    return _localRenames.contains(path) || _serverRenames.contains(path);
}

// True only once the held job for this exact path has been started. While it is still waiting this
// gives false, and findAndCancelDeletedJob() can still drop it.
bool DiscoveryPhase::deletionAlreadyPlanned(const QString &path) const
{
    return _startedDeletionJobs.contains(path);
}

// Withdraws a planned deletion from both places it can be recorded, the item map and the held
// jobs. Returns whether there was anything to withdraw, with the etag of the deleted entry; if
// both places know the path, the etag of the held job's item wins.
std::pair<bool, QByteArray> DiscoveryPhase::findAndCancelDeletedJob(const QString &path)
{
    bool cancelled = false;
    QByteArray etag;

    const auto deleted = _deletedItemsByPath.find(path);
    if (deleted != _deletedItemsByPath.end()) {
        const SyncFileItemPtr &item = *deleted;
        const SyncInstructions instruction = item->_instruction;
        const bool virtualFile = item->_type == ItemTypeVirtualFile;
        // These are the states a recorded deletion may be in: a removal, an ignored entry that is
        // no virtual file, or a NEW that stands for a virtual file or a restoration. An ignored
        // virtual file keeps its instruction without an error; anything else is reported as fatal
        // and neutralised.
        if (instruction == REZOD_INSTRUCTION_REMOVE
            || (instruction == REZOD_INSTRUCTION_IGNORE && !virtualFile)
            || (instruction == REZOD_INSTRUCTION_NEW && (virtualFile || item->_isRestoration))) {
            item->_instruction = REZOD_INSTRUCTION_NONE;
        } else if (instruction != REZOD_INSTRUCTION_IGNORE) {
            qCWarning(lcDiscovery) << "ENFORCE(FAILING)" << path << "instruction" << instruction << "type"
                                   << item->_type << "restoration" << item->_isRestoration;
            emit addErrorToGui(SyncFileItem::FatalError, tr("Error while canceling deletion of a file"), path,
                ErrorCategory::GenericError);
            emit fatalError(
                tr("Error while canceling deletion of %1").arg(path), ErrorCategory::GenericError);
            item->_instruction = REZOD_INSTRUCTION_NONE;
        }
        cancelled = true;
        // The item is a reference into the map, so the etag must be copied before erase() destroys
        // the entry.
        etag = item->_etag;
        _deletedItemsByPath.erase(deleted);
    }

    if (ProcessDirectoryJob *held = _heldDeletionJobs.take(path)) {
        if (held->_dirItem)
            etag = held->_dirItem->_etag;
        delete held; // it never ran
        cancelled = true;
    }
    return {cancelled, etag};
}

// Holds a directory's deletion back until the running tree is done, so that it can still be
// cancelled if the entry turns up elsewhere. The job must not be null.
void DiscoveryPhase::enqueueDirectoryToDelete(const QString &path, ProcessDirectoryJob *job)
{
    // One job is held per path. The one it replaces would otherwise linger until the phase ends;
    // the comparison keeps a job queued twice from being deleted while still in use.
    if (ProcessDirectoryJob *earlier = _heldDeletionJobs.value(path); earlier && earlier != job)
        delete earlier;
    _heldDeletionJobs.insert(path, job);
    const SyncFileItemPtr &item = job->_dirItem;
    // Indexed by destination as well, because replacedDirectoryAt() searches by the path the items
    // below carry, which differs from the original one under a moved folder.
    if (item)
        _deletedDirectoriesByDestination.insert(item->destination(), item);
    if (item && item->_isRestoration && item->_direction == SyncFileItem::Down
        && item->_instruction == REZOD_INSTRUCTION_NEW) {
        _restoringDirectories.append(path);
    }
}

bool DiscoveryPhase::recursiveCheckForDeletedParents(const QString &path) const
{
    return deletedAncestorItem(path) != nullptr;
}

// Starts with the path itself, so an entry that is itself deleted counts too: "a/b/c" is tried as
// "a/b/c", "a/b" and "a". Gives null when none of them is recorded.
SyncFileItemPtr DiscoveryPhase::deletedAncestorItem(const QString &path) const
{
    qCDebug(lcDiscovery) << "deleted items:"
                         << QStringList(_deletedItemsByPath.keys()).join(QStringLiteral(", "));
    // Nearest first: the deepest deletion decides how an entry below it is treated.
    for (qsizetype end = path.size(); end > 0; end = path.lastIndexOf(QLatin1Char('/'), end - 1)) {
        const QString prefix = path.left(end);
        qCDebug(lcDiscovery) << "checks" << prefix;
        const auto deleted = _deletedItemsByPath.constFind(prefix);
        if (deleted != _deletedItemsByPath.constEnd()) {
            qCDebug(lcDiscovery) << "deleted parent found" << prefix;
            return *deleted;
        }
    }
    return {};
}

void DiscoveryPhase::markPermanentDeletionRequests()
{
    for (auto it = _permanentDeletionPaths.cbegin(); it != _permanentDeletionPaths.cend(); ++it) {
        const QString &path = it.key();
        const SyncFileItemPtr item = _deletedItemsByPath.value(path);
        if (!item) {
            qCWarning(lcDiscovery) << "didn't find an item for" << path << "(yet)";
            continue;
        }
        // The instruction may have changed since the request was noted, for instance when the
        // folder is restored, so only what is still a removal on the server gets the request.
        if (item->_instruction == REZOD_INSTRUCTION_REMOVE && item->_direction == SyncFileItem::Up) {
            qCDebug(lcDiscovery) << "requested permanent server-side deletion for" << path;
            item->_wantsSpecificActions = SyncFileItem::WantsPermanentDeletion;
            item->_movedTo = it.value();
        } else {
            qCInfo(lcDiscovery)
                << "will not request permanent deletion for" << path
                << "as the instruction is not REZOD_INSTRUCTION_REMOVE, or the direction is not Up";
        }
    }
}

void DiscoveryPhase::setSelectiveSyncBlackList(const QStringList &list)
{
    _selectiveBlockList = list;
    std::sort(_selectiveBlockList.begin(), _selectiveBlockList.end());
}

// Sorting is a precondition of the lower_bound() insertion in checkSelectiveSyncNewFolder().
void DiscoveryPhase::setSelectiveSyncWhiteList(const QStringList &list)
{
    _selectiveAllowList = list;
    std::sort(_selectiveAllowList.begin(), _selectiveAllowList.end());
}

// Sorts items into the lists the closing passes work on. The items are shared, and their
// instructions may change after they were listed, which is why those passes test the instruction
// again.
void DiscoveryPhase::slotItemDiscovered(const SyncFileItemPtr &item)
{
    if (item->_instruction == REZOD_INSTRUCTION_REMOVE && item->_direction == SyncFileItem::Down)
        _sawServerRemovals = true;
    if (item->_instruction == REZOD_INSTRUCTION_ERROR && item->_direction == SyncFileItem::Up)
        _sawUploadErrors = true;
    if (item->_instruction == REZOD_INSTRUCTION_REMOVE && item->_direction == SyncFileItem::Up)
        _serverRemovals.append(item);
    if (item->_instruction == REZOD_INSTRUCTION_NEW && item->_direction == SyncFileItem::Down)
        _newDownloads.append(item);
    if (item->_instruction == REZOD_INSTRUCTION_RENAME && item->_direction == SyncFileItem::Up
        && item->isDirectory())
        _localFolderMoves.append(item);
    // Before the held deletions run, only items below a folder that a file replaces are of
    // interest.
    if (_runningHeldDeletions || (!_typeChangesToFiles.isEmpty() && replacedAncestor(item->destination())))
        _itemsWatchedForLoss.append(item);
}

// Withdraws server removals and downloads that a local folder move makes pointless. It relies on
// the local renames being complete, so it cannot run before the last job has finished.
void DiscoveryPhase::keepWhatMovedFoldersCarry()
{
    if (_localRenames.isEmpty())
        return;
    const QString suffix = _runOptions._vfs ? _runOptions._vfs->fileSuffix() : QString();
    for (const SyncFileItemPtr &item : std::as_const(_serverRemovals)) {
        if (item->_instruction != REZOD_INSTRUCTION_REMOVE || item->_direction != SyncFileItem::Up)
            continue;
        // With "a" moved to "b", a planned removal of "a/f" is looked up as "b/f". If that exists
        // on disk, the file was only carried along and the removal is dropped; an unchanged path
        // means no moved folder lies above it.
        const QString moved = HVC::adjustRenamedPath(_localRenames, item->_originalFile);
        if (moved == item->_originalFile)
            continue;
        const QString local = _localRoot + moved;
        // With a suffix in use, the file may exist here only as a placeholder, under its name plus
        // that suffix.
        if (!FileSystem::fileExists(local) && (suffix.isEmpty() || !FileSystem::fileExists(local + suffix)))
            continue;
        // Left alone, the server's copy goes with the folder's move to where it is here.
        qCInfo(lcDiscovery) << "Not deleting" << item->_file << "on the server: the folder moved locally"
                            << "holds it at" << moved;
        item->_instruction = REZOD_INSTRUCTION_NONE;
    }

    // The same job may have planned what the server holds at the old place as new here: made
    // there, it would stand beside the moved folder once the move took the server's copy away.
    const auto isAtOrBelow = [](const QString &path, const QString &folder) {
        // The added slash keeps a sibling such as "ab/f" from passing as content of "a".
        return path == folder || path.startsWith(folder + QLatin1Char('/'));
    };
    for (const SyncFileItemPtr &move : std::as_const(_localFolderMoves)) {
        if (move->_instruction != REZOD_INSTRUCTION_RENAME || move->_direction != SyncFileItem::Up
            || move->_file.isEmpty() || move->_file == move->_renameTarget)
            continue;
        // With "a" moved to "b", a download planned as "a/new" is dropped, as the server's copy
        // will sit at "b/new" after the move. An item that also lies at or below the new place is
        // left as planned.
        for (const SyncFileItemPtr &item : std::as_const(_newDownloads)) {
            if (item->_instruction != REZOD_INSTRUCTION_NEW || item->_direction != SyncFileItem::Down
                || !isAtOrBelow(item->_file, move->_file) || isAtOrBelow(item->_file, move->_renameTarget))
                continue;
            qCInfo(lcDiscovery) << "Not making" << item->_file << "here: the folder moved locally to"
                                << move->_renameTarget << "takes it along on the server";
            item->_instruction = REZOD_INSTRUCTION_NONE;
        }
    }
}

// Finds a directory that is about to vanish at this path, through removal or because a file takes
// its place. Both answers depend on the current instruction, so a directory already given another
// one no longer counts.
SyncFileItemPtr DiscoveryPhase::replacedDirectoryAt(const QString &path) const
{
    // Below a folder moved in this run the journal's path is not the one the items below carry.
    SyncFileItemPtr directory = _deletedDirectoriesByDestination.value(path);
    // The second lookup confirms the removal is still on record: findAndCancelDeletedJob() takes
    // entries out of that map but leaves the index by destination alone.
    if (directory && directory->isDirectory() && directory->_instruction == REZOD_INSTRUCTION_REMOVE
        && _deletedItemsByPath.value(directory->_originalFile) == directory) {
        return directory;
    }
    directory = _typeChangesToFiles.value(path);
    if (directory && directory->_instruction == REZOD_INSTRUCTION_TYPE_CHANGE)
        return directory;
    return {};
}

// Tests only the folders above the path, nearest first, not the path itself.
SyncFileItemPtr DiscoveryPhase::replacedAncestor(const QString &path) const
{
    for (qsizetype slash = path.lastIndexOf(QLatin1Char('/')); slash > 0;
         slash = path.lastIndexOf(QLatin1Char('/'), slash - 1)) {
        if (SyncFileItemPtr directory = replacedDirectoryAt(path.left(slash)))
            return directory;
    }
    return {};
}

// Decides what becomes of directories that are to be removed or replaced while something below
// them must survive. All verdicts are gathered before any instruction changes, since
// replacedDirectoryAt() would stop finding a directory once it is altered. The trashed items come
// last, as they depend on which folders are created again.
void DiscoveryPhase::keepChangedContentOfReplacedDirectories()
{
    struct Verdict
    {
        SyncFileItemPtr directory;
        // Content changed on the side that still has the directory: it must not go.
        bool changed = false;
        // Something below stays where it is: the directory must not go with it.
        bool keep = false;
    };
    QHash<QString, Verdict> verdicts;
    QList<SyncFileItemPtr> trashed;

    for (const SyncFileItemPtr &item : std::as_const(_itemsWatchedForLoss)) {
        const SyncInstructions instruction = item->_instruction;
        const bool toTrash = instruction == REZOD_INSTRUCTION_REMOVE
            && item->_wantsSpecificActions == SyncFileItem::MoveToClientTrashBin;
        const bool carriesContent = instruction == REZOD_INSTRUCTION_NEW
            || instruction == REZOD_INSTRUCTION_SYNC || instruction == REZOD_INSTRUCTION_TYPE_CHANGE
            || instruction == REZOD_INSTRUCTION_RENAME || instruction == REZOD_INSTRUCTION_CONFLICT;
        // What goes to the trash leaves with the directory's removal, which takes it there; kept
        // for it, the directory would stay here alone, its record claiming the server has it.
        if (toTrash) {
            trashed.append(item);
            continue;
        }
        const bool stays = instruction == REZOD_INSTRUCTION_IGNORE || instruction == REZOD_INSTRUCTION_ERROR;
        if (!carriesContent && !stays)
            continue;

        // Every replaced directory above the item.
        const QString path = item->destination();
        // The walk does not stop at the first hit: with "d" and "d/e" both being removed, a change
        // in "d/e/f" has to save both.
        for (qsizetype slash = path.lastIndexOf(QLatin1Char('/')); slash > 0;
             slash = path.lastIndexOf(QLatin1Char('/'), slash - 1)) {
            const QString ancestor = path.left(slash);
            const SyncFileItemPtr directory = replacedDirectoryAt(ancestor);
            if (!directory)
                continue;
            Verdict &verdict = verdicts[ancestor];
            verdict.directory = directory;
            // A directory removed because the server deleted it has direction Down. A child of it
            // going Up is a local change the server never saw, so it counts as changed; a child
            // going Down, or with no direction, only keeps the directory in place.
            const bool otherSide =
                item->_direction != SyncFileItem::None && item->_direction != directory->_direction;
            if (carriesContent && otherSide)
                verdict.changed = true;
            else
                verdict.keep = true;
        }
    }

    QSet<QString> recreated;
    for (auto verdict = verdicts.cbegin(); verdict != verdicts.cend(); ++verdict) {
        const SyncFileItemPtr &directory = verdict->directory;
        const bool fromServer = directory->_direction == SyncFileItem::Down;
        // Any verdict, whether changed or keep, leads to the conflict here.
        if (directory->_instruction == REZOD_INSTRUCTION_TYPE_CHANGE) {
            // A folder replaced by a file on one side while what is in it changed on the other:
            // the folder is kept, the file becomes a conflict beside it.
            qCInfo(lcDiscovery) << "Folder" << verdict.key()
                                << "replaced by a file while content in it changed:"
                                << "conflict";
            directory->_instruction = REZOD_INSTRUCTION_CONFLICT;
            // If the replacing file is local, the item describes an upload of that file. It is
            // turned round to stand for the server's folder coming down.
            if (!fromServer) {
                directory->_type = ItemTypeDirectory;
                directory->_direction = SyncFileItem::Down;
            }
            continue;
        }
        // Still on the server but no longer readable there: it cannot be created again, only kept.
        const bool stillOnServer = fromServer && !directory->_remotePerm.isNull()
            && !directory->_remotePerm.testPermission(RemotePermissions::CanRead);
        // A change outweighs a mere keep when both were found. Missing permissions do not count as
        // unreadable, so such a folder is created again.
        if (verdict->changed && !stillOnServer) {
            qCInfo(lcDiscovery) << "Folder" << verdict.key() << "was deleted"
                                << (fromServer ? "on the server" : "locally")
                                << "while content in it changed on the other side: creating it again";
            directory->_instruction = REZOD_INSTRUCTION_NEW;
            // The direction flips: a folder the server deleted was to be removed here and is now
            // uploaded, one deleted locally is now downloaded.
            directory->_direction = fromServer ? SyncFileItem::Up : SyncFileItem::Down;
            directory->_isRestoration = true;
            directory->_errorString = fromServer
                ? tr(
                    "The folder was deleted on the server while files in it changed locally; it is created again")
                : tr(
                    "The folder was deleted locally while files in it changed on the server; it is restored");
            recreated.insert(verdict.key());
        } else {
            qCInfo(lcDiscovery) << "Child ignored for a folder to remove" << verdict.key() << "direction"
                                << directory->_direction;
            // Neither removed nor created again: the directory stays on the side that still has
            // it.
            directory->_instruction = REZOD_INSTRUCTION_NONE;
        }
    }

    // Runs after the verdicts, so a folder just set to be created again is no longer a removal and
    // keeps that outcome.
    for (const QString &path : std::as_const(_removalsHoldingIgnored)) {
        const SyncFileItemPtr directory = _deletedItemsByPath.value(path);
        if (directory && directory->_instruction == REZOD_INSTRUCTION_REMOVE) {
            qCInfo(lcDiscovery) << "Child ignored for a folder to remove" << path << "direction"
                                << directory->_direction;
            directory->_instruction = REZOD_INSTRUCTION_NONE;
        }
    }

    // A new local entry below a folder that comes back is uploaded into it rather than thrown away.
    for (const SyncFileItemPtr &item : std::as_const(trashed)) {
        const QString path = item->destination();
        bool comesBack = false;
        for (qsizetype slash = path.lastIndexOf(QLatin1Char('/')); slash > 0 && !comesBack;
             slash = path.lastIndexOf(QLatin1Char('/'), slash - 1)) {
            // With "d" created again, a trashed "d/e/new" is checked as "d/e", then as "d", and
            // matches there.
            comesBack = recreated.contains(path.left(slash));
        }
        if (!comesBack)
            continue;
        item->_instruction = REZOD_INSTRUCTION_NEW;
        item->_direction = SyncFileItem::Up;
        // Clears the move to the trash, which would otherwise still be attached to an item now
        // meant for upload.
        item->_wantsSpecificActions = SyncFileItem::NormalSynchronization;
        if (item->isDirectory())
            _followUpSyncNeeded = true; // its content was not examined in this run
    }
}

} // namespace HVC
