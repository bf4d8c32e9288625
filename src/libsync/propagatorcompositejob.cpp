// The composite job: runs its children in order within the propagator's limits.
#include "propagatorcompositejob.h"

#include "halvanepropagator.h"
#include "propagatedirectory.h"
#include "propagateignorejob.h"

namespace HVC {

PropagatorCompositeJob::PropagatorCompositeJob(HalvanePropagator *propagator)
    : PropagatorJob(propagator)
{
}

int PropagatorCompositeJob::errorSeverity(SyncFileItem::Status status)
{
    switch (status) {
    case SyncFileItem::FatalError:
        return 5;
    case SyncFileItem::NormalError:
        return 4;
    case SyncFileItem::DetailError:
        return 3;
    case SyncFileItem::BlacklistedError:
        return 2;
    case SyncFileItem::SoftError:
    // Not synced either: a folder above must not be recorded with its new ETag, or the next run
    // would not list it again and never fetch the file.
    case SyncFileItem::FileLocked:
        return 1;
    default:
        return 0;
    }
}

PropagatorJob::JobParallelism PropagatorCompositeJob::parallelism() const
{
    for (const PropagatorJob *job : _runningSubJobs) {
        if (job->parallelism() != FullParallelism)
            return job->parallelism();
    }
    return FullParallelism;
}

qint64 PropagatorCompositeJob::committedDiskSpace() const
{
    qint64 needed = 0;
    for (const PropagatorJob *job : _runningSubJobs)
        needed += job->committedDiskSpace();
    return needed;
}

bool PropagatorCompositeJob::scheduleSelfOrChild()
{
    if (_state == Finished)
        return false;
    if (_state == NotYetStarted)
        _state = Running;

    // Work on a copy: a child that finishes inside the call leaves the list.
    const QList<PropagatorJob *> running = _runningSubJobs;
    for (PropagatorJob *job : running) {
        ASSERT(job->_state == Running, "runningJob->_state == Running");
        if (job->_state == NotYetStarted)
            connect(job, &PropagatorJob::finished, this, &PropagatorCompositeJob::slotSubJobFinished);
        if (job->scheduleSelfOrChild())
            return true;
        if (job->parallelism() == WaitForFinished)
            return false;
    }

    createJobsForPendingTasks();

    if (!_pendingJobs.isEmpty()) {
        PropagatorJob *next = _pendingJobs.takeFirst();
        _runningSubJobs.append(next);
        return possiblyRunNextJob(next);
    }

    if (_pendingTasks.isEmpty() && _runningSubJobs.isEmpty())
        QMetaObject::invokeMethod(this, &PropagatorCompositeJob::finalize, Qt::QueuedConnection);
    return false;
}

void PropagatorCompositeJob::createJobsForPendingTasks()
{
    while (_pendingJobs.isEmpty() && !_pendingTasks.isEmpty()) {
        const SyncFileItemPtr item = _pendingTasks.takeFirst();
        if (PropagatorJob *job = propagator()->createJob(item)) {
            appendJob(job);
        } else {
            qCWarning(lcDirectory) << "Useless task found for file" << item->destination() << "instruction"
                                   << item->_instruction;
        }
    }
}

bool PropagatorCompositeJob::possiblyRunNextJob(PropagatorJob *next)
{
    if (next->_state == NotYetStarted)
        connect(next, &PropagatorJob::finished, this, &PropagatorCompositeJob::slotSubJobFinished);
    return next->scheduleSelfOrChild();
}

void PropagatorCompositeJob::slotSubJobFinished(SyncFileItem::Status status)
{
    auto *subJob = qobject_cast<PropagatorJob *>(sender());
    ASSERT(subJob, "subJob");
    if (subJob) {
        noteChildNameFlags(subJob);
        subJob->deleteLater();
        _runningSubJobs.removeOne(subJob);
    }

    if (errorSeverity(status) > errorSeverity(_lastErrorStatus))
        _lastErrorStatus = status;

    if (_pendingJobs.isEmpty() && _pendingTasks.isEmpty() && _runningSubJobs.isEmpty())
        finalize();
    else
        propagator()->scheduleNextJob();
}

void PropagatorCompositeJob::noteChildNameFlags(PropagatorJob *child)
{
    if (_anyChildCaseClash && _anyChildInvalidName)
        return;
    // Only these two kinds carry refused names: discovery makes them ignore or error items, and
    // directories pass their children's flags up.
    SyncFileItemPtr item;
    if (auto *directory = qobject_cast<PropagateDirectory *>(child))
        item = directory->_item;
    else if (auto *ignore = qobject_cast<PropagateIgnoreJob *>(child))
        item = ignore->_item;
    if (!item)
        return;
    _anyChildCaseClash =
        _anyChildCaseClash || item->_status == SyncFileItem::FileNameClash || item->_isAnyCaseClashChild;
    _anyChildInvalidName = _anyChildInvalidName || item->_status == SyncFileItem::FileNameInvalid
        || item->_isAnyInvalidCharChild;
}

void PropagatorCompositeJob::finalize()
{
    if (_state == Finished)
        return;
    _state = Finished;
    emit finished(_lastErrorStatus == SyncFileItem::NoStatus ? SyncFileItem::Success : _lastErrorStatus);
}

void PropagatorCompositeJob::abort(AbortType abortType)
{
    if (_runningSubJobs.isEmpty()) {
        if (abortType == Asynchronous)
            emit abortFinished();
        return;
    }
    _abortsPending = _runningSubJobs.size();
    const QList<PropagatorJob *> running = _runningSubJobs;
    for (PropagatorJob *job : running) {
        if (abortType == Asynchronous) {
            connect(job, &PropagatorJob::abortFinished, this,
                &PropagatorCompositeJob::slotSubJobAbortFinished, Qt::UniqueConnection);
        }
        job->abort(abortType);
    }
}

void PropagatorCompositeJob::slotSubJobAbortFinished()
{
    if (--_abortsPending == 0)
        emit abortFinished();
}

} // namespace HVC
