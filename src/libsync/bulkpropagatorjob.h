// Uploads a queue of small files in batches: each file is checked, checksummed and described
// by its own headers, and a batch goes to the server as one multipart POST whose JSON reply
// holds one result per file. No run of this build queues files for it.
#pragma once

#include "propagatorjob.h"
#include "uploadsource.h"

#include <QJsonObject>
#include <QMap>
#include <QSet>

#include <deque>
#include <functional>
#include <vector>

namespace HVC {

class AbstractNetworkJob;
class PutMultiFileJob;

// Prepares one batch at a time (checksums on the thread pool, in any order) and sends it when
// its last file is prepared; the next batch follows the reply. Every item it completes is
// reported exactly once through the propagator's itemCompleted; it ends with one finished.
// Main thread only.
class TOLVARYSYNC_EXPORT BulkPropagatorJob : public PropagatorJob
{
    Q_OBJECT
public:
    struct UploadFileInfo
    {
        QString _file;
        // For messages and logs only.
        QString _path;
        qint64 _size = 0;
        // The file open as discovery saw it: its checksum, time, size and bytes come from here.
        std::shared_ptr<UploadSource> _source;
    };

    BulkPropagatorJob(HalvanePropagator *propagator, const std::deque<SyncFileItemPtr> &items);

    JobParallelism parallelism() const override { return FullParallelism; }
    bool scheduleSelfOrChild() override;

    [[nodiscard]] SyncFileItem::Status jobStatus() const { return _jobStatus; }

    // Runs right before each change the job makes to a local file (its time, its new name), so
    // a test can swap a folder for a link between the job's look and its change. Null: none.
    static void setBeforeLocalChangeHookForTesting(std::function<void()> hook);

private slots:
    void slotPutFinished();

private:
    struct BulkUploadItem
    {
        SyncFileItemPtr item;
        UploadFileInfo fileInfo;
        QString remotePath;
        // The value of "X-File-Path", and the key of the file's result in the reply.
        QByteArray remotePathHeader;
        QMap<QByteArray, QByteArray> headers;
    };

    void startUploadFile(const SyncFileItemPtr &item, UploadFileInfo fileToUpload);
    void computeChecksums(const SyncFileItemPtr &item, UploadFileInfo fileToUpload);
    void slotStartUpload(const SyncFileItemPtr &item, UploadFileInfo fileToUpload,
        const QByteArray &checksumType, const QByteArray &checksum, const QByteArray &md5);
    void doStartUpload(const SyncFileItemPtr &item, UploadFileInfo fileToUpload,
        const QByteArray &checksumHeader, const QByteArray &md5, const QString &awaitedPath);
    [[nodiscard]] QMap<QByteArray, QByteArray> headers(const SyncFileItemPtr &item) const;
    void triggerUpload();
    void slotPutFinishedOneFile(
        const BulkUploadItem &entry, PutMultiFileJob *job, const QJsonObject &fileReply);
    void finalize(const QJsonObject &fullReply);
    void finalizeOneFile(const BulkUploadItem &entry);
    // A file leaves the batch being prepared; the job checks whether it is done.
    void preparationEnded(const QString &awaitedPath);
    void done(const SyncFileItemPtr &item, SyncFileItem::Status status, const QString &errorString,
        ErrorCategory category);
    void abortWithError(const SyncFileItemPtr &item, SyncFileItem::Status status, const QString &error);
    void checkResettingErrors(const SyncFileItemPtr &item) const;
    void checkPropagationIsDone();
    bool handleBatchSize();
    void refuse(const SyncFileItemPtr &item, SyncFileItem::Status status, const QString &error,
        const QString &awaitedPath);
    // A local change or look that failed: through a folder above one of paths that is no folder
    // any more, the item ends as the replaced-folder check ends it; otherwise with status and
    // error.
    void refuseLocalChange(const SyncFileItemPtr &item, const QStringList &paths, SyncFileItem::Status status,
        const QString &error, const QString &awaitedPath);

    std::deque<SyncFileItemPtr> _waitingItems;
    QList<AbstractNetworkJob *> _requests;
    QSet<QString> _awaitingPreparation;
    std::vector<BulkUploadItem> _preparedFiles;
    qint64 _sentBytes = 0;
    SyncFileItem::Status _jobStatus = SyncFileItem::NoStatus;
    int _halfQueueMark;
    bool _ended = false;
};

} // namespace HVC
