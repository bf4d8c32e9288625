// The base of every leaf job of the propagation tree: one item, started once, ended by done().
#pragma once

#include "propagatorjob.h"
#include "result.h"
#include "vfs.h"

#include <QPointer>

namespace HVC {

class AbstractNetworkJob;
class SyncJournalDb;
class SyncJournalErrorBlacklistRecord;

// Handles exactly one SyncFileItem. A subclass implements start() and ends, exactly once, with
// done(), which settles the item's status, writes the error blacklist and emits the propagator's
// itemCompleted and this job's finished. A job with a request in flight is listed in the
// propagator's _activeJobList; the destructor takes it out in any case.
class TOLVARYSYNC_EXPORT PropagateItemJob : public PropagatorJob
{
    Q_OBJECT

public:
    PropagateItemJob(HalvanePropagator *propagator, const SyncFileItemPtr &item);
    ~PropagateItemJob() override;

    JobParallelism parallelism() const override { return _parallelism; }
    bool scheduleSelfOrChild() override;

    // The job's last act. Subclasses that override it call this implementation at their end.
    virtual void done(SyncFileItem::Status status, const QString &errorString, ErrorCategory category);

    // The journal knows an end-to-end-encrypted folder above the item.
    [[nodiscard]] bool hasEncryptedAncestor() const;
    // At most one report of the item's failure kind to the server's client status reporting.
    void reportClientStatuses();

    // Shared with the engine and the user interface, which read its status and error after done().
    SyncFileItemPtr _item;

public slots:
    virtual void start() = 0;

protected slots:
    // Ends this job after _restorationJob finished with status.
    void slotRestoreJobFinished(HVC::SyncFileItem::Status status);

protected:
    // Ends the job when updating file's metadata failed (a fatal error) or found it in use (a soft
    // one); true when the job may go on.
    bool metadataUpdateSucceeded(
        const Result<Vfs::ConvertToPlaceholderResult, QString> &result, const QString &file);
    // For jobs that send requests: keeps in the item what the finished request tells (HTTP
    // status, the reply's "Date", the request's "X-Request-ID").
    void storeReplyInfo(const AbstractNetworkJob &job);
    // Ends the job with a soft error when a folder above `relative` was replaced by a link or a
    // file; checked right before the job writes below it. True when it ended the job.
    bool refusedForReplacedFolder(const QString &relative);
    // The item status of a failed request; a locked resource asks for another run.
    SyncFileItem::Status classifyRequestError(QNetworkReply::NetworkError error);
    // Aborts the request of job, if one runs; an asynchronous abort reports at once.
    void abortRequest(AbstractNetworkJob *job, AbortType abortType);
    // The "If" header that hands the item's lock token to the server for exactly the resource at
    // url; empty when the item is not locked or its token cannot travel in a header.
    static QByteArray lockTokenHeader(const SyncFileItem &item, const QUrl &url);
    // The "If-Match" value that lets a request change only the server version discovery saw of
    // the item; empty when the item carries no ETag the server could match.
    static QByteArray etagPrecondition(const SyncFileItem &item);

    // Puts back a change the server refused; owned, deleted with this job. Nothing sets it yet.
    QPointer<PropagateItemJob> _restorationJob;
    JobParallelism _parallelism = FullParallelism;
};

// The next blacklist entry of a failed item: retry count and back-off from the old entry.
TOLVARYSYNC_EXPORT SyncJournalErrorBlacklistRecord createBlacklistEntry(
    const SyncJournalErrorBlacklistRecord &old, const SyncFileItem &item);
// Creates, extends or wipes the item's blacklist entry after a failure; may turn the item's
// status into BlacklistedError or escalate a repeated SoftError to NormalError.
TOLVARYSYNC_EXPORT void blacklistUpdate(SyncJournalDb *journal, SyncFileItem &item);

} // namespace HVC
