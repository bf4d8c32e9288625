// The leaf job that repeats on the local disk a rename or move made on the server.
#pragma once

#include "propagateitemjob.h"

namespace HVC {

// Renames the local entry from the item's path (with the renames of parent folders earlier in the
// run applied) to its rename target and moves the journal records with it: for a folder every
// record below it, its selective-sync entries, and the run's map of moved folders. It never
// replaces an entry at the target. Works synchronously inside start().
class TOLVARYSYNC_EXPORT PropagateLocalRename : public PropagateItemJob
{
    Q_OBJECT

public:
    PropagateLocalRename(HalvanePropagator *propagator, const SyncFileItemPtr &item);

    // A folder's rename runs alone: the jobs below it read where it went.
    JobParallelism parallelism() const override
    {
        return _item->isDirectory() ? WaitForFinished : FullParallelism;
    }

public slots:
    void start() override;

private:
    // Reads and deletes the record of a root-relative path; false when it finished the job.
    bool deleteOldDbRecord(const QString &fileName);
    // Renames oldPath (folder-relative; existingFile on disk) to the rename target (targetFile)
    // through handles from the root, with read-only parents made writable for the step; false
    // when it finished the job.
    bool renameOnDisk(const QString &oldPath, const QString &existingFile, const QString &targetFile);
    // Moves the records below the old folder path under the new one.
    bool moveChildRecords(const QString &oldPath);
};

} // namespace HVC
