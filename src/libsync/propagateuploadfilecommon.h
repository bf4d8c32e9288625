// The part every upload of one file shares: the local rename, the folder-quota guess, the
// removal of a remote folder in the way, the checksums, the last checks that the file is still
// there and unchanged, the common headers, polling, the final bookkeeping and error handling.
#pragma once

#include "conflictrecord.h"
#include "propagateitemjob.h"
#include "uploadsource.h"

#include <QList>
#include <QMap>
#include <QNetworkReply>
#include <QPointer>
#include <QUrl>
#include <QVariantMap>

#include <chrono>
#include <functional>

namespace HVC {

class AbstractNetworkJob;
class PropagateUploadEncrypted;
class ResentRequestCheckJob;

// A file whose modification time is younger than this is still being written: it waits for the
// next run.
inline constexpr std::chrono::milliseconds minimumFileAgeForUpload{2000};

// A header value made from a path: percent-encoded ("/" kept), so that no byte a file name may
// hold (a line break, a non-ASCII character) reaches the request's header block as it is.
TOLVARYSYNC_EXPORT QByteArray pathHeaderValue(const QString &path);

// The headers that tell the server an upload of the item is a conflict copy of the recorded base
// version; nothing when the record is not valid, or when the item goes up under an encrypted name.
TOLVARYSYNC_EXPORT void addConflictHeaders(
    QMap<QByteArray, QByteArray> &headers, const ConflictRecord &conflict, const SyncFileItem &item);

// Abstract; the subclasses do the transfer in doStartUpload(). Started once by the scheduler,
// ends exactly once through done(). Lists itself in the propagator's active jobs while a
// checksum or a request runs. The network jobs in _jobs are its children; a job leaves the list
// when it is destroyed. Main thread only.
class TOLVARYSYNC_EXPORT PropagateUploadFileCommon : public PropagateItemJob
{
    Q_OBJECT
public:
    // What is sent: for an unencrypted upload the item's own file.
    struct UploadFileInfo
    {
        QString _file; // relative to the sync folder
        QString _path; // absolute local path, for messages and logs only
        qint64 _size = 0;
        // The file open: every byte, checksum, size and time sent is read from it.
        std::shared_ptr<UploadSource> _source;
    };

    PropagateUploadFileCommon(HalvanePropagator *propagator, const SyncFileItemPtr &item);

    // A remote folder of the same name is deleted before the upload.
    void setDeleteExisting(bool enabled) { _deleteExisting = enabled; }
    bool isLikelyFinishedQuickly() override;
    void done(SyncFileItem::Status status, const QString &errorString, ErrorCategory category) override;

    // The headers of every upload: content type, modification time, lazy operations, If-Match
    // for a file known on the server or If-None-Match for one it must not hold yet, and the
    // conflict headers of a conflict copy.
    [[nodiscard]] QMap<QByteArray, QByteArray> headers();
    // Whether the upload makes a file the server had not under this name when discovered: a
    // new item, or one that replaces a folder.
    [[nodiscard]] bool createsServerFile() const;

    // The "If" header of a file locked with a token: the tag is the locked file's URL exactly as
    // requested, percent-encoded, so the server matches it to the resource. Empty when the token
    // cannot travel in a header.
    [[nodiscard]] QByteArray lockTokenIfHeader() const;
    // Whether the item carries a lock token the server wants to see with a change.
    [[nodiscard]] bool needsLockToken() const;

    // Stretches the time-out of a request that waits for the server to take a whole file: three
    // minutes per 10^9 bytes, at most 30 minutes, never below the job's current one.
    static void adjustLastJobTimeout(AbstractNetworkJob *job, qint64 fileSize);

public slots:
    void start() override;
    void slotJobDestroyed(QObject *job);

protected:
    // The transfer itself; called once everything is checked.
    virtual void doStartUpload() = 0;

    void startPollJob(const QString &path);
    // After the server took the file: quota, journal record, pin state, upload info.
    void finalize();
    // What a failed request said, read from its job while the job is there.
    struct RequestFailure
    {
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
        QString errorString;
        QByteArray body;
        // The exception class named by the body.
        QString bodyException;
    };
    // Reads the failure of the job's reply; consumes the reply's body.
    static RequestFailure failureOf(AbstractNetworkJob *job);
    // Handles a failed request of the upload and ends the job.
    void commonErrorHandling(AbstractNetworkJob *job);
    void commonErrorHandling(const RequestFailure &failure);
    // After the last request was refused as one sent again once the server had done it would
    // be (412; for an assembly also 404): done when the server holds this upload at the
    // destination and, with a source (the upload folder), the source is gone; else the refusal
    // handled as it came.
    void lookWhetherStored(const RequestFailure &refusal, const QUrl &source = QUrl());
    // Whether the destination's properties fit the file this upload made: its size and
    // modification time, and for a file it replaces, the same file id and another ETag than the
    // version replaced. The look itself also wants the checksum sent among those listed there.
    [[nodiscard]] bool holdsThisUpload(const QVariantMap &values) const;
    // A request of that look: an asynchronous abort lets it end, as it lets the last request.
    [[nodiscard]] bool isPartOfTheStoredCheck(AbstractNetworkJob *job) const;
    // Takes the status, time stamp and request id of the request that may end the upload. A
    // failure is handled and ends the job; a 202 hands the upload to its poll. True when the
    // upload goes on with the reply.
    bool takeFinalReply(AbstractNetworkJob *job);
    // Whether the upload may go on with the local file as it is now. A file removed or changed
    // while requests are still to come ends the job; after the last one the next run takes it.
    bool localFileLetsTheUploadGoOn(bool lastRequest);
    // A record whose ETag differs from the item's brings its lock state to the item.
    void takeLockStateOfChangedRecord();
    // Counts errors that reset a chunked upload; the fourth in a row drops the upload info.
    void checkResettingErrors();
    void abortWithError(SyncFileItem::Status status, const QString &error);
    // Cancels the running requests that mayAbortJob allows; an asynchronous abort emits
    // abortFinished once they have all ended.
    void abortNetworkJobs(
        PropagatorJob::AbortType abortType, const std::function<bool(AbstractNetworkJob *)> &mayAbortJob);
    // The folder key of the quota guesses: the directory part of a relative path ("." at the top).
    static QString quotaFolder(const QString &file);

    QList<AbstractNetworkJob *> _jobs;
    bool _finished = false;
    bool _deleteExisting = false;
    bool _aborting = false;
    UploadFileInfo _fileToUpload;
    QByteArray _transmissionChecksumHeader;
    QPointer<ResentRequestCheckJob> _storedCheck;

private slots:
    void slotDeleteExistingFinished(QNetworkReply *reply);
    void slotComputeContentChecksum();
    void slotComputeTransmissionChecksum(
        const QByteArray &contentChecksumType, const QByteArray &contentChecksum);
    void slotStartUpload(const QByteArray &transmissionChecksumType, const QByteArray &transmissionChecksum);
    void slotOnErrorStartFolderUnlock(HVC::SyncFileItem::Status status, const QString &errorString);
    void slotPollFinished();

protected:
    // The item's own local file, open as discovery saw it: what is sent, or what was encrypted.
    std::shared_ptr<UploadSource> _localSource;

private:
    void setupUnencryptedFile();
    void setupEncryptedFile(const QString &path, const QString &filename, qulonglong size);
    // The content of an encrypted upload goes up under the parent's lock; a failure rolls the
    // stored entry back, so the server's previous version stays readable.
    PropagateUploadEncrypted *_uploadEncryptedHelper = nullptr;
    bool _unlockingBeforeDone = false;
    void startUploadFile();
    [[nodiscard]] QString invalidModtimeText() const;
};

} // namespace HVC
