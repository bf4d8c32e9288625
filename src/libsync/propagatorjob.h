// The base of every job in a sync run's job tree: its life cycle, abort and scheduling contract.
#pragma once

#include "syncfileitem.h"
#include "tolvarysynclib.h"

#include <QNetworkReply>
#include <QObject>

namespace HVC {

class HalvanePropagator;
class PropagatorCompositeJob;

// One node of the job tree. A QObject child of its run's propagator, which deletes what is left
// when it goes; main thread only. _state only moves forward; finished is emitted exactly once,
// after _state became Finished.
class TOLVARYSYNC_EXPORT PropagatorJob : public QObject
{
    Q_OBJECT

public:
    enum AbortType {
        Synchronous = 0,
        Asynchronous = 1,
    };
    Q_ENUM(AbortType)

    enum JobState {
        NotYetStarted = 0,
        Running = 1,
        Finished = 2,
    };
    Q_ENUM(JobState)

    enum JobParallelism {
        // Later jobs of the tree may start while this one runs.
        FullParallelism = 0,
        // Nothing after this job starts until it has finished.
        WaitForFinished = 1,
    };
    Q_ENUM(JobParallelism)

    explicit PropagatorJob(HalvanePropagator *propagator);

    virtual JobParallelism parallelism() const { return FullParallelism; }
    // A quick job admits one more active job beyond the transfer limit (see the scheduler).
    virtual bool isLikelyFinishedQuickly() { return false; }
    // Bytes of local disk this job will still write.
    virtual qint64 committedDiskSpace() const { return 0; }

    [[nodiscard]] HalvanePropagator *propagator() const;

    // NetworkError for a closed connection or a temporary network failure, GenericError for any
    // other error, NoError for none.
    static ErrorCategory errorCategoryFromNetworkError(QNetworkReply::NetworkError error);

    JobState _state = NotYetStarted;
    // The composite whose lists hold this job; not owned. A follow-up job (a conflict copy's
    // upload) is queued there.
    PropagatorCompositeJob *_ownerComposite = nullptr;

public slots:
    // Asynchronous: emits abortFinished (here at once). Synchronous: stops without a signal.
    virtual void abort(HVC::PropagatorJob::AbortType abortType);
    // Starts this job or one below it; true when it started one, false when there is nothing
    // to start now.
    virtual bool scheduleSelfOrChild() = 0;

signals:
    void finished(HVC::SyncFileItem::Status status);
    void abortFinished(HVC::SyncFileItem::Status status = SyncFileItem::NormalError);
};

} // namespace HVC

Q_DECLARE_METATYPE(HVC::PropagatorJob::AbortType)
