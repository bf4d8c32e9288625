// Brings a whole encrypted tree to the metadata format the server speaks, under one lock.
#pragma once

#include "propagateitemjob.h"

#include <QHash>
#include <QString>

namespace HVC {

// A job of the top-level folder's directory job; nothing after it starts until it has finished.
// It rewrites the top-level document by adding the account's own user again (which gives the
// tree a fresh metadata key) and has every nested document re-encrypted under the same lock; a
// failure unlocks with a rollback, so the tree stays readable as it was. Ends with finished
// (Success or NormalError) itself, not through done().
class TOLVARYSYNC_EXPORT UpdateMigratedE2eeMetadataJob : public PropagateItemJob
{
    Q_OBJECT
public:
    // fullRemotePath: the top-level folder on the server; remoteSyncRootPath: the sync folder's.
    UpdateMigratedE2eeMetadataJob(HalvanePropagator *propagator, const SyncFileItemPtr &item,
        const QString &fullRemotePath, const QString &remoteSyncRootPath);

    [[nodiscard]] JobParallelism parallelism() const override { return WaitForFinished; }
    bool scheduleSelfOrChild() override;
    [[nodiscard]] QString fullRemotePath() const { return _fullRemotePath; }

    // key: the nested item's server path below the sync folder (its _encryptedFileName). The
    // item takes the status its folder is written with; a later item under the same key wins.
    void addSubJobItem(const QString &key, const SyncFileItemPtr &item);

public slots:
    void start() override;

private:
    void finish(SyncFileItem::Status status);

    QHash<QString, SyncFileItemPtr> _subJobItems;
    QString _fullRemotePath;
    QString _remoteSyncRootPath;
};

} // namespace HVC
