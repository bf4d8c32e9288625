// The root job: the tree, then the postponed directory deletions, then the end of the run.
#include "propagaterootdirectory.h"

#include "halvanepropagator.h"

#include <memory>

namespace HVC {

// Runs a sync in two stages: _contentJobs works through the tree, and _postponedDeletions starts
// only once that has finished. scheduleSelfOrChild picks the stage on each call from the state of
// _contentJobs. slotSubJobsFinished handles the end of the tree: a FatalError ends the run there,
// while other results lead to more scheduling. slotDirDeletionJobsFinished then merges the
// outcomes of both stages into the finished signal.
PropagateRootDirectory::PropagateRootDirectory(HalvanePropagator *propagator)
    : PropagateDirectory(propagator, SyncFileItemPtr::create())
    , _postponedDeletions(propagator)
{
    connect(&_postponedDeletions, &PropagatorJob::finished, this,
        &PropagateRootDirectory::slotDirDeletionJobsFinished);
}

qint64 PropagateRootDirectory::committedDiskSpace() const
{
    return _contentJobs.committedDiskSpace() + _postponedDeletions.committedDiskSpace();
}

void PropagateRootDirectory::appendDirDeletionJob(PropagatorJob *job)
{
    // The cast serves the log line only; a job of another type is appended just the same.
    if (auto *directory = qobject_cast<PropagateDirectory *>(job))
        qCDebug(lcRootDirectory) << "new folder deletion job" << directory->_item->_file;
    _postponedDeletions.appendJob(job);
}

bool PropagateRootDirectory::scheduleSelfOrChild()
{
    if (_state == Finished) {
        qCDebug(lcRootDirectory) << "root folder fully propagated";
        return false;
    }

    HalvanePropagator *const p = propagator();
    if (PropagateDirectory::scheduleSelfOrChild() && p->_heldUploads.empty()) {
        qCDebug(lcRootDirectory) << "root folder has more jobs to do";
        return true;
    }

    // A false from the base class can also mean that jobs are still running, so the state decides
    // whether the deletions may start.
    if (_contentJobs._state == Finished) {
        if (!p->_heldUploads.empty()) {
            qCDebug(lcRootDirectory) << "root folder has more delayed jobs to do";
            return scheduleDelayedJobs();
        }
        qCDebug(lcRootDirectory) << "schedule folder deletions step";
        return _postponedDeletions.scheduleSelfOrChild();
    }

    qCDebug(lcRootDirectory) << "root folder has running jobs to do";
    return false;
}

bool PropagateRootDirectory::scheduleDelayedJobs()
{
    HalvanePropagator *const p = propagator();
    p->setScheduleDelayedTasks(true);
    // Without a bulk upload the held items go up one by one, like every other upload.
    for (const SyncFileItemPtr &item : p->_heldUploads)
        _contentJobs.queueItem(item);
    p->clearDelayedTasks();
    // Left at Finished, the state would let scheduleSelfOrChild go on to the deletions while the
    // items just queued still wait.
    _contentJobs._state = Running;
    return _contentJobs.scheduleSelfOrChild();
}

void PropagateRootDirectory::slotSubJobsFinished(SyncFileItem::Status status)
{
    HalvanePropagator *const p = propagator();
    if (!p->_heldUploads.empty()) {
        scheduleDelayedJobs();
        return;
    }

    if (status == SyncFileItem::FatalError) {
        // A run that has already ended does not emit finished a second time.
        if (_state == Finished)
            return;
        // The run stops here: the postponed deletions never run.
        abort(Synchronous);
        // From here on scheduleSelfOrChild returns false at its first check, so a later call
        // starts nothing.
        _state = Finished;
        qCInfo(lcRootDirectory) << "PropagateRootDirectory::slotSubJobsFinished"
                                << "emit finished" << status;
        emit finished(SyncFileItem::FatalError);
        return;
    }

    switch (status) {
    case SyncFileItem::NormalError:
    case SyncFileItem::SoftError:
    case SyncFileItem::Conflict:
    case SyncFileItem::FileLocked:
    case SyncFileItem::FileNameInvalid:
    case SyncFileItem::FileNameInvalidOnServer:
    case SyncFileItem::FileNameClash:
    case SyncFileItem::DetailError:
    case SyncFileItem::BlacklistedError:
        // The first error is kept: after a SoftError, a later NormalError does not replace it.
        // Finished is not emitted here, as the deletions still have to run.
        if (_firstErrorStatus == SyncFileItem::NoStatus)
            _firstErrorStatus = status;
        break;
    default:
        break;
    }
    p->scheduleNextJob();
}

void PropagateRootDirectory::slotDirDeletionJobsFinished(SyncFileItem::Status status)
{
    _state = Finished;
    // The tree's error stays visible unless a deletion failed worse.
    SyncFileItem::Status result = status;
    // With SoftError from the tree and Success from the deletions, the run ends with SoftError. At
    // equal severity the status of the deletions stands.
    if (_firstErrorStatus != SyncFileItem::NoStatus
        && (status == SyncFileItem::Success
            || PropagatorCompositeJob::errorSeverity(_firstErrorStatus)
                > PropagatorCompositeJob::errorSeverity(status))) {
        result = _firstErrorStatus;
    }
    emit finished(result);
}

void PropagateRootDirectory::abort(AbortType abortType)
{
    if (_directoryOwnJob)
        _directoryOwnJob->abort(Synchronous);

    if (abortType == Synchronous) {
        _contentJobs.abort(Synchronous);
        _postponedDeletions.abort(Synchronous);
        return;
    }

    struct AbortsFinished
    {
        bool treeAborted = false;
        bool deletionsAborted = false;
    };
    // Shared by both handlers below, which may run after this method has returned, when a local
    // variable would be gone.
    const auto state = std::make_shared<AbortsFinished>();
    auto reportWhenBoth = [this, state] {
        if (state->treeAborted && state->deletionsAborted)
            emit abortFinished(SyncFileItem::NormalError);
    };
    // Both connections are made before either abort begins, so an abortFinished emitted during the
    // call is not missed. The two may come in either order; the first only sets its flag and the
    // second reports.
    connect(&_contentJobs, &PropagatorJob::abortFinished, this, [state, reportWhenBoth] {
        state->treeAborted = true;
        reportWhenBoth();
    });
    connect(&_postponedDeletions, &PropagatorJob::abortFinished, this, [state, reportWhenBoth] {
        state->deletionsAborted = true;
        reportWhenBoth();
    });
    _contentJobs.abort(Asynchronous);
    _postponedDeletions.abort(Asynchronous);
}

} // namespace HVC
