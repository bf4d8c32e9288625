// The top of a run's job tree: the sync root's contents, then the postponed folder deletions.
#pragma once

#include "propagatedirectory.h"

namespace HVC {

// A directory job for the sync root (an item with an empty path, so no own job and no record).
// After the whole tree it runs the directory deletions placed at the very end, so that renames
// out of a deleted folder and creations come first. Its finished is the end of the run.
class TOLVARYSYNC_EXPORT PropagateRootDirectory : public PropagateDirectory
{
    Q_OBJECT

public:
    explicit PropagateRootDirectory(HalvanePropagator *propagator);

    JobParallelism parallelism() const override { return WaitForFinished; }
    qint64 committedDiskSpace() const override;

    PropagatorCompositeJob _postponedDeletions;
    // The most severe error the tree finished with; NoStatus while none.
    SyncFileItem::Status _firstErrorStatus = SyncFileItem::NoStatus;

public slots:
    void abort(HVC::PropagatorJob::AbortType abortType) override;
    bool scheduleSelfOrChild() override;
    void appendDirDeletionJob(HVC::PropagatorJob *job);

private slots:
    void slotSubJobsFinished(HVC::SyncFileItem::Status status) override;
    void slotDirDeletionJobsFinished(HVC::SyncFileItem::Status status);

private:
    // Runs the items held back for one bulk upload, which this system never holds.
    bool scheduleDelayedJobs();
};

} // namespace HVC
