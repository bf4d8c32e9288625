// The leaf job that repeats a local rename or move on the server.
#pragma once

#include "propagateitemjob.h"
#include "syncjournalfilerecord.h"

#include <QPointer>

namespace HVC {

class AbstractNetworkJob;
class MoveJob;

// Sends one MOVE that never replaces an entry at the destination, or none when the move of a
// parent folder earlier in the run has carried the item already. On success it moves the item's
// journal record, pin state and, for a folder, its selective-sync entries; on failure it moves the
// local item back to where the server still has it. A 404 is a success only when the server shows
// the move done (the item's file id at the destination, no source). Listed in the propagator's
// active jobs while a request runs.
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
    // After a 404 or a 412: a success when the destination holds the item's file id and the
    // source is gone, else moveRefused.
    void lookWhetherTheMoveStood();
    // Ends the job after a refused MOVE: keepUnderNewName after a 404, else the local item moved
    // back and the MOVE's error.
    void moveRefused();
    // Ends the job after the server answered that the source is not there.
    void keepUnderNewName();

    QPointer<MoveJob> _job;
    QPointer<AbstractNetworkJob> _lookup;
    // The MOVE's outcome, kept for the end of a look at the server after it.
    QNetworkReply::NetworkError _moveError = QNetworkReply::NoError;
    QString _moveErrorString;
    // Server paths below the WebDAV root, as the MOVE named them.
    QString _sourcePath;
    QString _destinationPath;
    // The rows at and below the source, read before the MOVE when a folder above the source moves
    // in this run too.
    QList<SyncJournalFileRecord> _sourceRows;
};

} // namespace HVC
