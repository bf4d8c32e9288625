// The leaf job that repeats a local rename or move on the server.
#pragma once

#include "propagateitemjob.h"
#include "syncjournalfilerecord.h"

#include <QPointer>

namespace HVC {

class MoveJob;

// Sends one MOVE that never replaces an entry at the destination, or none when the move of a
// parent folder earlier in the run has carried the item already. On success it moves the item's
// journal record, pin state and, for a folder, its selective-sync entries; on failure it moves the
// local item back to where the server still has it. Listed in the propagator's active jobs while
// the request runs.
class TOLVARYSYNC_EXPORT PropagateRemoteMove : public PropagateItemJob
{
    Q_OBJECT

public:
    using PropagateItemJob::PropagateItemJob;

    // A folder's move runs alone: the jobs below it read where it went.
    JobParallelism parallelism() const override
    {
        return _item->isDirectory() ? WaitForFinished : FullParallelism;
    }

    // Rewrites the selective-sync block list entries below folder from_ to lie below to_.
    // False when the list cannot be read.
    static bool adjustSelectiveSync(SyncJournalDb *journal, const QString &from_, const QString &to_);

public slots:
    void start() override;
    void abort(HVC::PropagatorJob::AbortType abortType) override;

private slots:
    void slotMoveJobFinished();
    void finalize();

private:
    // Puts the local item back at its old name after the server refused the move; false when the
    // job has finished.
    bool restoreLocalItem();
    // Ends the job after the server answered that the source is not there.
    void keepUnderNewName();

    QPointer<MoveJob> _job;
    // The rows at and below the source, read before the MOVE when a folder above the source moves
    // in this run too.
    QList<SyncJournalFileRecord> _sourceRows;
};

} // namespace HVC
