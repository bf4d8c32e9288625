// An ordered container of jobs and of items whose jobs are made only when they are reached.
#pragma once

#include "propagatorjob.h"

#include <QList>

namespace HVC {

// Starts its children one per scheduling call, in the order they were appended, and finishes
// when the last has finished, with the most severe error status a child reported (Success when
// none did). It does not own its children: each is a child object of the propagator, released
// with deleteLater once it has finished. Main thread only.
class TOLVARYSYNC_EXPORT PropagatorCompositeJob : public PropagatorJob
{
    Q_OBJECT

public:
    explicit PropagatorCompositeJob(HalvanePropagator *propagator);

    // The job joins this composite: its _ownerComposite becomes this.
    void appendJob(PropagatorJob *job)
    {
        job->_ownerComposite = this;
        _pendingJobs.append(job);
    }
    // The item's job is created by the propagator when this composite reaches it.
    void queueItem(const SyncFileItemPtr &item) { _pendingTasks.append(item); }

    JobParallelism parallelism() const override;
    qint64 committedDiskSpace() const override;

    // How much an error status weighs when a composite picks the one it reports, so that a
    // fatal error (a failed journal write) is never hidden by a milder one that came later.
    // 0 for statuses that are not errors.
    static int errorSeverity(SyncFileItem::Status status);

    QList<PropagatorJob *> _pendingJobs;
    SyncFileItemVector _pendingTasks;
    // In start order; a finished child is removed by identity.
    QList<PropagatorJob *> _runningSubJobs;
    // The most severe error status of a finished child; NoStatus while none failed.
    SyncFileItem::Status _lastErrorStatus = SyncFileItem::NoStatus;
    // Running children whose asynchronous abort has not reported yet.
    qint64 _abortsPending = 0;
    // A finished child was refused as a case clash, or reported such a child itself.
    bool _anyChildCaseClash = false;
    // The same for invalid names.
    bool _anyChildInvalidName = false;

public slots:
    void abort(HVC::PropagatorJob::AbortType abortType) override;
    bool scheduleSelfOrChild() override;

private slots:
    void slotSubJobAbortFinished();
    bool possiblyRunNextJob(HVC::PropagatorJob *next);
    void slotSubJobFinished(HVC::SyncFileItem::Status status);
    void finalize();

private:
    void noteChildNameFlags(PropagatorJob *child);
    // Moves the first task that needs a job into _pendingJobs.
    void createJobsForPendingTasks();
};

} // namespace HVC
