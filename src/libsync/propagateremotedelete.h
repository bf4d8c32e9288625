// The leaf job that repeats a local deletion on the server.
#pragma once

#include "propagateitemjob.h"

#include <QPointer>

namespace HVC {

class AbstractNetworkJob;
class BasePropagateRemoteDeleteEncrypted;
class DeleteJob;

// Sends one DELETE for the item (the whole folder for a directory) and on success, or when the
// server has no such item any more (404, or a 412 after which the item is not found), drops its
// journal records. Listed in the propagator's active jobs while a request runs.
class TOLVARYSYNC_EXPORT PropagateRemoteDelete : public PropagateItemJob
{
    Q_OBJECT

public:
    // A copy that goes up in the place of a source path the removal takes away.
    struct MovedCopy
    {
        QString source;
        SyncFileItemPtr copy;
    };
    void setReplacement(const QList<MovedCopy> &copies) { _replacement = copies; }
    using PropagateItemJob::PropagateItemJob;

    // A file deletion is quick; a folder's may take the server a while.
    bool isLikelyFinishedQuickly() override { return !_item->isDirectory(); }

    // Creates and starts the DELETE of a path relative to the sync root.
    void createDeleteJob(const QString &filename);

public slots:
    void start() override;
    void abort(HVC::PropagatorJob::AbortType abortType) override;

private slots:
    void slotDeleteJobFinished();

private:
    void startEncryptedDelete(BasePropagateRemoteDeleteEncrypted *job);
    // Whether the journal holds the moved copy as it is here with the server's ETag, written by
    // an upload of this run or an earlier one; or the source held nothing at its place.
    [[nodiscard]] bool replacementIsUp(const MovedCopy &replacement) const;
    // After a 412: the records go when the server has no such item, else keepNewerVersion.
    void lookWhetherGone();
    void keepNewerVersion();
    // Drops the item's journal records (a folder's with all below) and ends the job.
    void deleteRecords();

    QPointer<DeleteJob> _job;
    QPointer<AbstractNetworkJob> _lookup;
    // The DELETE's server path below the WebDAV root.
    QString _serverPath;
    // Runs the whole encrypted delete; a child of this job.
    QPointer<BasePropagateRemoteDeleteEncrypted> _deleteEncryptedHelper;
    // What goes up in the item's place (an encrypted move): the removal waits for proof of it.
    QList<MovedCopy> _replacement;
};

} // namespace HVC
