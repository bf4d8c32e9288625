// The job of one directory item: the folder's own job, then its contents, then its journal record.
#pragma once

#include "propagatorcompositejob.h"

#include <QPointer>

namespace HVC {

// Runs the directory's own job (create, remove, rename... the folder itself) first; its contents
// start only when that ended with Success, Conflict or Restoration. After the contents it writes
// the folder's modification time, read-only state and journal record. Owns its own job and its
// content composite; the jobs inside the composite are child objects of the propagator.
class TOLVARYSYNC_EXPORT PropagateDirectory : public PropagatorJob
{
    Q_OBJECT

public:
    // Creates the directory's own job with the propagator's createJob (none for some instructions).
    PropagateDirectory(HalvanePropagator *propagator, const SyncFileItemPtr &item);
    ~PropagateDirectory() override;

    JobParallelism parallelism() const override;
    qint64 committedDiskSpace() const override;

    // When the folder's own job is a local remove, the item's file inside it goes to the trash
    // instead of being deleted.
    void willDeleteItemToClientTrashBin(const SyncFileItemPtr &item);

    SyncFileItemPtr _item;
    // Deleted (later) as soon as it has finished; null when the instruction needs no job.
    QPointer<PropagatorJob> _directoryOwnJob;
    PropagatorCompositeJob _contentJobs;

public slots:
    void abort(HVC::PropagatorJob::AbortType abortType) override;
    bool scheduleSelfOrChild() override;
    virtual void slotSubJobsFinished(HVC::SyncFileItem::Status status);

private slots:
    void slotFirstJobFinished(HVC::SyncFileItem::Status status);

private:
    // Records a folder both sides have but the journal lacks before anything inside it runs.
    void recordBeforeContents();
    // The folder's bookkeeping once its contents succeeded; the steps may change the status to
    // emit. False when the rename clean-up failed, which has finished the job already.
    bool removeRenamedRecords();
    void restoreFolderModificationTime(SyncFileItem::Status &status);
    void applyFolderPermissions();
    void writeFolderRecord(SyncFileItem::Status &status);

    // Found on both sides by this run's listing, before a removal below it took its update away.
    const bool _listedOnBothSides;
};

} // namespace HVC
