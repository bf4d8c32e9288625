// The per-folder record of local paths that changed since the last run, so the next run reads
// only those from disk; a failed run hands its paths on to the one after it.
#pragma once

#include "syncfileitem.h"
#include "tolvarysynclib.h"

#include <QLoggingCategory>
#include <QObject>
#include <QString>

#include <set>

namespace HVC {

TOLVARYSYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcLocalDiscoveryTracker)

    namespace LocalDiscoveryEnums
{
    Q_NAMESPACE_EXPORT(TOLVARYSYNC_EXPORT)

    // How a run finds local changes: by reading the whole tree, or by reading only the paths a
    // watcher reported and trusting the journal for the rest.
    enum class LocalDiscoveryStyle {
        FilesystemOnly = 0,
        DatabaseAndFilesystem = 1,
    };
    Q_ENUM_NS(LocalDiscoveryStyle)
} // namespace LocalDiscoveryEnums

// Owned by the folder, one per sync folder; main thread only. Paths are relative to the sync
// root, "/"-separated, and compared as exact strings.
class TOLVARYSYNC_EXPORT LocalDiscoveryTracker : public QObject
{
    Q_OBJECT
public:
    LocalDiscoveryTracker();

    // A path the watcher reported as changed, or one the folder schedules explicitly.
    void addTouchedPath(const QString &relativePath);

    // Before a run that reads the whole tree: nothing recorded so far is needed any more.
    void startSyncFullDiscovery();
    // Before a run restricted to localDiscoveryPaths(), after the folder copied them into the
    // engine: they become the run's paths and the record starts empty.
    void startSyncPartialDiscovery();

    [[nodiscard]] const std::set<QString> &localDiscoveryPaths() const { return _localDiscoveryPaths; }

public slots:
    // Connected to the engine's itemCompleted: a done item leaves the run's paths, any other
    // goes back to the record, so the next run reads it again.
    void slotItemCompleted(const HVC::SyncFileItemPtr &item);
    // Connected to the engine's finished: a failed run keeps every path it was given.
    void slotSyncFinished(bool success);

private:
    std::set<QString> _localDiscoveryPaths;
    std::set<QString> _runLocalDiscoveryPaths;
};

} // namespace HVC
