// The file manager's status of every path of one sync folder (syncing, up to date, warning,
// error, excluded, shared), following the engine's runs.
#pragma once

#include "syncfileitem.h"
#include "syncfilestatus.h"
#include "tolvarysynclib.h"

#include <QHash>
#include <QLoggingCategory>
#include <QObject>
#include <QSet>
#include <QString>

#include <map>

namespace HVC {

TOLVARYSYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcStatusTracker)

    class SyncEngine;

// One per engine, made by it; main thread only. Paths are relative to the sync root, "/"-separated,
// without a trailing "/"; the root is the empty path. fileStatusChanged carries absolute paths.
class TOLVARYSYNC_EXPORT SyncFileStatusTracker : public QObject
{
    Q_OBJECT
public:
    explicit SyncFileStatusTracker(SyncEngine *syncEngine);

    [[nodiscard]] SyncFileStatus fileStatus(const QString &relativePath);

public slots:
    // An absolute path the folder watcher reported as changed.
    void slotPathTouched(const QString &fileName);
    // Discovery excluded the path without telling the user.
    void slotAddSilentlyExcluded(const QString &folderPath);
    // The engine found the path again with nothing to do.
    void slotCheckAndRemoveSilentlyExcluded(const QString &folderPath);

signals:
    void fileStatusChanged(const QString &systemFileName, HVC::SyncFileStatus fileStatus);

private slots:
    void slotAboutToPropagate(HVC::SyncFileItemVector &items);
    void slotItemCompleted(const HVC::SyncFileItemPtr &item);
    void slotSyncFinished();
    void slotSyncEngineRunningChanged();

private:
    // Case-insensitive, so a problem is found whatever the case of the query.
    struct PathComparator
    {
        bool operator()(const QString &lhs, const QString &rhs) const
        {
            return lhs.compare(rhs, Qt::CaseInsensitive) < 0;
        }
    };
    using ProblemsMap = std::map<QString, SyncFileStatus::SyncFileStatusTag, PathComparator>;

    enum SharedFlag {
        UnknownShared = 0,
        NotShared = 1,
        Shared = 2,
    };
    enum PathKnownFlag {
        PathUnknown = 0,
        PathKnown = 1,
    };

    [[nodiscard]] static SyncFileStatus::SyncFileStatusTag lookupProblem(
        const QString &pathToMatch, const ProblemsMap &problemMap);
    [[nodiscard]] SyncFileStatus resolveSyncAndErrorStatus(
        const QString &relativePath, SharedFlag sharedState, PathKnownFlag isPathKnown = PathKnown);
    void invalidateParentPaths(const QString &path);
    [[nodiscard]] QString getSystemDestination(const QString &relativePath) const;
    void incSyncCountAndEmitStatusChanged(const QString &relativePath, SharedFlag sharedState);
    void decSyncCountAndEmitStatusChanged(const QString &relativePath, SharedFlag sharedState);
    // Records the item's problem (or clears it) and announces its parents for an error.
    void recordProblem(const SyncFileItem &item);

    SyncEngine *_syncEngine;
    ProblemsMap _syncProblems;
    ProblemsMap _silentlyExcluded;
    QSet<QString> _dirtyPaths;
    // A path shows as syncing while its count is not 0; a directory counts its children too.
    QHash<QString, int> _syncCount;
};

} // namespace HVC
