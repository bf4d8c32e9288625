// The per-folder record of local paths to read in the next run.
#include "localdiscoverytracker.h"

namespace HVC {

// Keeps two sets of paths: the record for the next run and the paths of the run in progress.
// Starting a partial run moves the first into the second; completed items then leave the run's
// set, and failed ones enter the record. When the run ends, its remaining paths are merged back
// after a failure or dropped after a success.
Q_LOGGING_CATEGORY(lcLocalDiscoveryTracker, "brevora.sync.localdiscoverytracker", QtInfoMsg)

namespace {

    bool isDone(const SyncFileItem &item)
    {
        switch (item._status) {
        case SyncFileItem::Success:
        case SyncFileItem::FileIgnored:
        case SyncFileItem::Restoration:
        case SyncFileItem::Conflict:
            return true;
        // An item without a status is done only if nothing, or just its metadata, had to change.
        case SyncFileItem::NoStatus:
            return item._instruction == REZOD_INSTRUCTION_NONE
                || item._instruction == REZOD_INSTRUCTION_UPDATE_METADATA;
        default:
            return false;
        }
    }

} // namespace

LocalDiscoveryTracker::LocalDiscoveryTracker() = default;

void LocalDiscoveryTracker::addTouchedPath(const QString &relativePath)
{
    qCDebug(lcLocalDiscoveryTracker) << "inserted touched" << relativePath;
    _localDiscoveryPaths.insert(relativePath);
}

void LocalDiscoveryTracker::startSyncFullDiscovery()
{
    // Both sets can go, because reading the whole tree covers every path in them.
    _localDiscoveryPaths.clear();
    _runLocalDiscoveryPaths.clear();
    qCDebug(lcLocalDiscoveryTracker) << "full discovery";
}

void LocalDiscoveryTracker::startSyncPartialDiscovery()
{
    if (lcLocalDiscoveryTracker().isDebugEnabled()) {
        QStringList paths;
        for (const QString &path : _localDiscoveryPaths)
            paths.append(path);
        qCDebug(lcLocalDiscoveryTracker) << "partial discovery with paths: " << paths;
    }
    _runLocalDiscoveryPaths = std::move(_localDiscoveryPaths);
    // A moved-from set has an unspecified content, so it is emptied explicitly.
    _localDiscoveryPaths.clear();
}

void LocalDiscoveryTracker::slotItemCompleted(const SyncFileItemPtr &item)
{
    // Items come from the journal's byte paths; the round trip keeps both sides comparable.
    const QString file = QString::fromUtf8(item->_file.toUtf8());
    if (isDone(*item)) {
        const QString renameTarget = QString::fromUtf8(item->_renameTarget.toUtf8());
        // A rename settles both its old and its new name.
        for (const QString &path : {file, renameTarget}) {
            if (path.isEmpty())
                continue;
            // Only the run's set is touched, so a path reported again during the run stays
            // recorded for the next one.
            if (_runLocalDiscoveryPaths.erase(path) > 0)
                qCDebug(lcLocalDiscoveryTracker) << "wiped successful item" << path;
        }
        return;
    }
    // Goes straight into the record, so it survives even a run that ends in success.
    _localDiscoveryPaths.insert(file);
    qCWarning(lcLocalDiscoveryTracker) << "inserted error item" << file;
}

void LocalDiscoveryTracker::slotSyncFinished(bool success)
{
    if (success) {
        qCDebug(lcLocalDiscoveryTracker) << "sync success, forgetting last sync's local discovery path list";
    } else {
        // With a and b in the run, a done and c touched meanwhile, the record becomes b and c.
        _localDiscoveryPaths.insert(_runLocalDiscoveryPaths.begin(), _runLocalDiscoveryPaths.end());
        qCWarning(lcLocalDiscoveryTracker) << "sync failed, keeping last sync's local discovery path list";
    }
    _runLocalDiscoveryPaths.clear();
}

} // namespace HVC
