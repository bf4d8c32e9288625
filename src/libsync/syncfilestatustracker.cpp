// The per-path file manager status of one sync folder.
#include "syncfilestatustracker.h"

#include "asserts.h"
#include "rezod_exclude.h"
#include "syncengine.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"

namespace HVC {

// Works out the status a file manager shows for each path of a sync folder and emits
// fileStatusChanged when it may have changed. The answer is drawn from _dirtyPaths (touched since
// the last run's discovery), _syncCount (unfinished work at or below a path), _syncProblems
// (errors and exclusions) and the journal. In a run, slotAboutToPropagate rebuilds the problems
// and raises the counts, slotItemCompleted lowers them item by item, and slotSyncFinished drops
// what is left. Statuses are computed from this shared state at the moment of the signal, so the
// state has to be updated first.
Q_LOGGING_CATEGORY(lcStatusTracker, "brevora.sync.statustracker", QtInfoMsg)

namespace {

    bool isErrorItem(const SyncFileItem &item)
    {
        // SoftError is not among these, so an item that is merely to be retried gets no error
        // status. A blacklist entry counts on its own, whatever _status says.
        return item._instruction == REZOD_INSTRUCTION_ERROR || item._status == SyncFileItem::FatalError
            || item._status == SyncFileItem::NormalError || item._status == SyncFileItem::DetailError
            || item._status == SyncFileItem::BlacklistedError || item._hasBlacklistEntry;
    }

    // Tested only on items that are not errors.
    bool isExcludedItem(const SyncFileItem &item)
    {
        // These items get StatusExcluded, which, unlike an error, puts no warning on the folders
        // above.
        return item._instruction == REZOD_INSTRUCTION_IGNORE || item._status == SyncFileItem::Conflict
            || item._status == SyncFileItem::FileIgnored || item._status == SyncFileItem::FileLocked
            || item._status == SyncFileItem::Restoration;
    }

    bool isPropagated(const SyncFileItem &item)
    {
        // Decides both whether slotAboutToPropagate raises a count and whether slotItemCompleted
        // lowers it, so it must answer the same for an item at both times or the counts do not
        // balance.
        return item._instruction != REZOD_INSTRUCTION_NONE
            && item._instruction != REZOD_INSTRUCTION_UPDATE_METADATA
            && item._instruction != REZOD_INSTRUCTION_IGNORE && item._instruction != REZOD_INSTRUCTION_ERROR;
    }

    // The parent of a top-level path is the root (the empty path).
    QString parentPath(const QString &path)
    {
        // "a/b/c" gives "a/b", and "a" gives the empty path, where the recursion over parents
        // ends.
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        return slash < 0 ? QString() : path.left(slash);
    }

} // namespace

SyncFileStatusTracker::SyncFileStatusTracker(SyncEngine *syncEngine)
    : _syncEngine(syncEngine)
{
    connect(syncEngine, &SyncEngine::aboutToPropagate, this, &SyncFileStatusTracker::slotAboutToPropagate);
    connect(syncEngine, &SyncEngine::itemCompleted, this, &SyncFileStatusTracker::slotItemCompleted);
    connect(syncEngine, &SyncEngine::finished, this, &SyncFileStatusTracker::slotSyncFinished);
    connect(syncEngine, &SyncEngine::started, this, &SyncFileStatusTracker::slotSyncEngineRunningChanged);
    // finished has two slots here, and Qt calls them in the order of connection: slotSyncFinished
    // clears the counts before slotSyncEngineRunningChanged resolves the root's status from them.
    connect(syncEngine, &SyncEngine::finished, this, &SyncFileStatusTracker::slotSyncEngineRunningChanged);
}

SyncFileStatus::SyncFileStatusTag SyncFileStatusTracker::lookupProblem(
    const QString &pathToMatch, const ProblemsMap &problemMap)
{
    // Walks the ordered map from the first entry not before the path. With an error at "A/b",
    // looking up "A/b" gives the error and looking up "A" a warning. Each entry starts with the
    // empty path, so for the root the walk can cover the whole map.
    for (auto it = problemMap.lower_bound(pathToMatch); it != problemMap.cend(); ++it) {
        const QString &problemPath = it->first;
        const SyncFileStatus::SyncFileStatusTag severity = it->second;
        if (problemPath.compare(pathToMatch, Qt::CaseInsensitive) == 0)
            return severity;
        // A folder with a failed descendant shows a warning.
        if (severity == SyncFileStatus::StatusError
            && (pathToMatch.isEmpty()
                || problemPath.startsWith(pathToMatch + QLatin1Char('/'), Qt::CaseInsensitive)))
            return SyncFileStatus::StatusWarning;
        // An entry such as "A b" shares the prefix "A" without lying inside that folder. It is
        // passed over but does not end the walk, since entries under "A/" may still follow it.
        if (!problemPath.startsWith(pathToMatch, Qt::CaseInsensitive))
            break;
    }
    return SyncFileStatus::StatusNone;
}

SyncFileStatus SyncFileStatusTracker::fileStatus(const QString &relativePath)
{
    ASSERT(!relativePath.endsWith(QLatin1Char('/')));
    // The root counts as known and skips the exclusion, dirty and journal checks below.
    if (relativePath.isEmpty())
        return resolveSyncAndErrorStatus(QString(), NotShared, PathKnown);

    const QString localPath = _syncEngine->localPath();
    // Comes before the dirty check, so a touched file that is excluded still reads as excluded
    // here.
    if (_syncEngine->excludedFiles().isExcluded(
            localPath + relativePath, localPath, _syncEngine->ignoreHiddenFiles()))
        return SyncFileStatus(SyncFileStatus::StatusExcluded);

    // A touched path reads as syncing, even with a recorded problem, until slotAboutToPropagate
    // takes it out of the set.
    if (_dirtyPaths.contains(relativePath))
        return SyncFileStatus(SyncFileStatus::StatusSync);

    SyncJournalFileRecord record;
    if (_syncEngine->journal()->getFileRecord(relativePath.toUtf8(), &record) && record.isValid()) {
        const bool shared = record._remotePerm.testPermission(RemotePermissions::IsShared);
        return resolveSyncAndErrorStatus(relativePath, shared ? Shared : NotShared, PathKnown);
    }
    // Without a valid journal record the path has no status of its own, but a pending count or a
    // recorded problem still shows.
    return resolveSyncAndErrorStatus(relativePath, NotShared, PathUnknown);
}

SyncFileStatus SyncFileStatusTracker::resolveSyncAndErrorStatus(
    const QString &relativePath, SharedFlag sharedFlag, PathKnownFlag isPathKnown)
{
    // A new file shows no icon until it is synced.
    SyncFileStatus status(
        isPathKnown == PathKnown ? SyncFileStatus::StatusUpToDate : SyncFileStatus::StatusNone);
    // Pending work hides a problem: a folder with one failed child and one still uploading reads
    // as syncing, and the warning shows once its count is gone. value() adds no entry for an
    // unknown path, whereas operator[] would leave zeros behind and break the emptiness check in
    // slotAboutToPropagate.
    if (_syncCount.value(relativePath) != 0) {
        status.set(SyncFileStatus::StatusSync);
    } else {
        const auto problem = lookupProblem(relativePath, _syncProblems);
        if (problem != SyncFileStatus::StatusNone)
            status.set(problem);
    }

    ASSERT(sharedFlag != UnknownShared,
        "The shared status needs to have been fetched from a SyncFileItem or the DB at this point.");
    if (sharedFlag == Shared)
        status.setShared(true);
    return status;
}

QString SyncFileStatusTracker::getSystemDestination(const QString &relativePath) const
{
    // For the root the result is the local path alone, whose trailing slash is then cut: "/sync/"
    // becomes "/sync".
    QString systemPath = _syncEngine->localPath() + relativePath;
    if (systemPath.endsWith(QLatin1Char('/')))
        systemPath.chop(1);
    return systemPath;
}

void SyncFileStatusTracker::invalidateParentPaths(const QString &path)
{
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Stops before the last part, so the path itself is not reported: "a/b/c" emits for the root,
    // "a" and "a/b". An empty path has no parts and emits nothing.
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString parent = parts.mid(0, i).join(QLatin1Char('/'));
        emit fileStatusChanged(getSystemDestination(parent), fileStatus(parent));
    }
}

void SyncFileStatusTracker::incSyncCountAndEmitStatusChanged(
    const QString &relativePath, SharedFlag sharedState)
{
    ASSERT(!relativePath.endsWith(QLatin1Char('/')));
    // Yields the old count while the new one is already stored, as the status computed below reads
    // it. If "a/b" and then "a/c" start, the first raises "a/b", "a" and the root to 1; the second
    // raises "a/c" to 1 and "a" to 2 and stops there, so the root stays at 1.
    const int count = _syncCount[relativePath]++;
    if (count != 0)
        return;

    // UnknownShared comes from the recursion: there is no item at hand for a parent, so fileStatus
    // takes the shared flag from the journal.
    const SyncFileStatus status = sharedState == UnknownShared
        ? fileStatus(relativePath)
        : resolveSyncAndErrorStatus(relativePath, sharedState, PathKnown);
    emit fileStatusChanged(getSystemDestination(relativePath), status);

    // The first syncing child makes its parent sync too, up to the root.
    if (!relativePath.isEmpty())
        incSyncCountAndEmitStatusChanged(parentPath(relativePath), UnknownShared);
}

void SyncFileStatusTracker::decSyncCountAndEmitStatusChanged(
    const QString &relativePath, SharedFlag sharedState)
{
    ASSERT(!relativePath.endsWith(QLatin1Char('/')));
    // Mirrors the increment. With "a/b" and "a/c" pending, finishing "a/b" takes "a" from 2 to 1
    // and stops; finishing "a/c" takes "a" to 0 and then the root. A folder thus stays syncing
    // until its last pending child is done.
    const int count = --_syncCount[relativePath];
    if (count != 0)
        return;

    // Removed instead of left at 0, because slotAboutToPropagate expects an empty hash.
    _syncCount.remove(relativePath);
    const SyncFileStatus status = sharedState == UnknownShared
        ? fileStatus(relativePath)
        : resolveSyncAndErrorStatus(relativePath, sharedState, PathKnown);
    emit fileStatusChanged(getSystemDestination(relativePath), status);

    if (!relativePath.isEmpty())
        decSyncCountAndEmitStatusChanged(parentPath(relativePath), UnknownShared);
}

void SyncFileStatusTracker::recordProblem(const SyncFileItem &item)
{
    const QString destination = item.destination();
    if (isErrorItem(item)) {
        // Stored before the parents are reported, since lookupProblem finds their warning through
        // this entry.
        _syncProblems[destination] = SyncFileStatus::StatusError;
        invalidateParentPaths(destination);
    } else if (isExcludedItem(item)) {
        _syncProblems[destination] = SyncFileStatus::StatusExcluded;
    } else {
        // Reached by success and also by outcomes in neither group, such as SoftError: an earlier
        // problem of the path is dropped.
        _syncProblems.erase(destination);
    }
}

void SyncFileStatusTracker::slotAboutToPropagate(SyncFileItemVector &items)
{
    // Relies on slotSyncFinished having cleared the counts of the previous run.
    ASSERT(_syncCount.isEmpty());

    ProblemsMap oldProblems;
    // The new run collects its problems from scratch; the old ones are kept aside to find, at the
    // end, those that have gone.
    std::swap(_syncProblems, oldProblems);

    for (const SyncFileItemPtr &item : std::as_const(items)) {
        const QString destination = item->destination();
        if (item->_instruction == REZOD_INSTRUCTION_RENAME) {
            qCDebug(lcStatusTracker) << "Investigating" << destination << item->_status << item->_instruction
                                     << item->_direction << item->_type << item->_file << item->_originalFile
                                     << item->_renameTarget;
        } else {
            qCDebug(lcStatusTracker) << "Investigating" << destination << item->_status << item->_instruction
                                     << item->_direction << item->_type;
        }
        // Done before a status is computed for the path. What is still in the set after the loop
        // was touched but has no item in this run.
        _dirtyPaths.remove(destination);

        if (isErrorItem(*item)) {
            _syncProblems[destination] = SyncFileStatus::StatusError;
            _silentlyExcluded.erase(destination);
            invalidateParentPaths(destination);
        } else if (isExcludedItem(*item)) {
            _syncProblems[destination] = SyncFileStatus::StatusExcluded;
            _silentlyExcluded.erase(destination);
        }

        // The vector holds shared pointers, so this clears the text in the engine's own items and
        // not in copies.
        if (item->_instruction != REZOD_INSTRUCTION_REMOVE)
            item->_discoveryResult.clear();

        const SharedFlag shared =
            item->_remotePerm.testPermission(RemotePermissions::IsShared) ? Shared : NotShared;
        if (isPropagated(*item))
            incSyncCountAndEmitStatusChanged(destination, shared);
        else
            emit fileStatusChanged(
                getSystemDestination(destination), resolveSyncAndErrorStatus(destination, shared));
    }

    QSet<QString> oldDirtyPaths;
    // Emptied before the signals, because fileStatus answers StatusSync for a path that is still
    // in the set.
    std::swap(_dirtyPaths, oldDirtyPaths);
    for (const QString &path : std::as_const(oldDirtyPaths))
        emit fileStatusChanged(getSystemDestination(path), fileStatus(path));

    // Problems of the last run that this one no longer has lose their icons.
    for (const auto &[path, severity] : _syncProblems)
        oldProblems.erase(path);
    // An old error had also put a warning on the folders above it, so these are reported again
    // along with the path.
    for (const auto &[path, severity] : oldProblems) {
        if (severity == SyncFileStatus::StatusError)
            invalidateParentPaths(path);
        emit fileStatusChanged(getSystemDestination(path), fileStatus(path));
    }
}

void SyncFileStatusTracker::slotItemCompleted(const SyncFileItemPtr &item)
{
    const QString destination = item->destination();
    qCDebug(lcStatusTracker) << "Item completed" << destination << item->_status << item->_instruction;

    // Has to precede the count change: when the count reaches 0, the status emitted there looks up
    // the problem stored here.
    recordProblem(*item);
    _silentlyExcluded.erase(destination);

    const SharedFlag shared =
        item->_remotePerm.testPermission(RemotePermissions::IsShared) ? Shared : NotShared;
    if (isPropagated(*item))
        decSyncCountAndEmitStatusChanged(destination, shared);
    else
        emit fileStatusChanged(
            getSystemDestination(destination), resolveSyncAndErrorStatus(destination, shared));
}

void SyncFileStatusTracker::slotSyncFinished()
{
    // No count outlives its run.
    QHash<QString, int> oldSyncCount;
    // Swapped out before the loop so that fileStatus finds no counts and reports the settled
    // status of each path.
    std::swap(_syncCount, oldSyncCount);
    for (auto it = oldSyncCount.cbegin(); it != oldSyncCount.cend(); ++it) {
        if (!it.key().endsWith(QLatin1Char('/')))
            emit fileStatusChanged(getSystemDestination(it.key()), fileStatus(it.key()));
    }
}

void SyncFileStatusTracker::slotSyncEngineRunningChanged()
{
    emit fileStatusChanged(getSystemDestination(QString()), resolveSyncAndErrorStatus(QString(), NotShared));
}

void SyncFileStatusTracker::slotPathTouched(const QString &fileName)
{
    const QString folderPath = _syncEngine->localPath();
    ASSERT(fileName.startsWith(folderPath));
    // fileName is absolute and must start with the local path; cutting that many characters leaves
    // the relative path the other maps use: "/sync/a/b" becomes "a/b" for the folder "/sync/".
    _dirtyPaths.insert(fileName.mid(folderPath.size()));
    emit fileStatusChanged(fileName, SyncFileStatus(SyncFileStatus::StatusSync));
}

void SyncFileStatusTracker::slotAddSilentlyExcluded(const QString &folderPath)
{
    // _syncProblems supplies the status emitted below, while _silentlyExcluded remembers that the
    // exclusion came through this slot, until an item reports on the path or
    // slotCheckAndRemoveSilentlyExcluded takes it out.
    _syncProblems[folderPath] = SyncFileStatus::StatusExcluded;
    _silentlyExcluded[folderPath] = SyncFileStatus::StatusExcluded;
    emit fileStatusChanged(
        getSystemDestination(folderPath), resolveSyncAndErrorStatus(folderPath, NotShared));
}

void SyncFileStatusTracker::slotCheckAndRemoveSilentlyExcluded(const QString &folderPath)
{
    const auto found = _silentlyExcluded.find(folderPath);
    // A folder that was not silently excluded causes no signal, so the caller need not check
    // first.
    if (found == _silentlyExcluded.end())
        return;
    _silentlyExcluded.erase(found);
    emit fileStatusChanged(getSystemDestination(folderPath), SyncFileStatus(SyncFileStatus::StatusUpToDate));
}

} // namespace HVC
