// Creates the placeholders of many new or changed remote files of one folder in one call to the
// virtual-files layer, instead of one download job per file. Only a virtual-files mode that
// creates placeholders in bulk would route items here; no run of this build does.
#pragma once

#include "propagatorjob.h"

namespace HVC {

class PropagateDirectory;

// Collects items while the tree is built, then does all its work synchronously inside
// scheduleSelfOrChild() and emits finished exactly once. Main thread only.
class TOLVARYSYNC_EXPORT BulkPropagatorDownloadJob : public PropagatorJob
{
    Q_OBJECT
public:
    BulkPropagatorDownloadJob(HalvanePropagator *propagator, PropagateDirectory *parentDirJob);

    JobParallelism parallelism() const override { return FullParallelism; }
    bool scheduleSelfOrChild() override;

    [[nodiscard]] const QList<SyncFileItemPtr> &items() const { return _filesToDownload; }

public slots:
    // Takes virtual files only; any other item is refused with a warning.
    void addDownloadItem(const HVC::SyncFileItemPtr &item);
    void start();

private:
    enum class MetadataOutcome { Written, ItemFailed, JobEnded };
    // Journal record and placeholder state. A record the journal refuses for that item alone
    // fails the item (reported here) and the job goes on; any other failure ends the job.
    MetadataOutcome updateMetadata(const SyncFileItemPtr &item);
    // The item's write bits, set through handles from the sync folder (weak: write is only ever
    // taken away). A folder on the way that is no folder any more fails the item (reported
    // here) as the replaced-folder check does; any other failure is only logged.
    bool setWriteBits(const SyncFileItemPtr &item, bool readOnly, bool weak);
    void complete(const SyncFileItemPtr &item, SyncFileItem::Status status, const QString &error = QString());
    // Ends the job once with the status; reports the item first when one is given.
    void abortWithError(const SyncFileItemPtr &item, SyncFileItem::Status status, const QString &error);

    QList<SyncFileItemPtr> _filesToDownload;
    PropagateDirectory *_parentDirJob;
    bool _ended = false;
};

} // namespace HVC
