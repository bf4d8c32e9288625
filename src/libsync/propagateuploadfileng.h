// The chunked upload of one large file: numbered chunk files PUT into an upload folder of its
// own on the server, assembled by a MOVE of the folder's ".file" onto the destination, resumed
// by a later run from the chunks the server already holds.
#pragma once

#include "propagateuploadfilecommon.h"

#include <QMap>
#include <QUrl>

namespace HVC {

// One chunk of a file in flight at a time; the chunk size adapts to the measured transfer time
// and is shared by all chunked uploads of the run. The upload info in the journal names the
// transfer id from the new upload until success. Main thread only.
class TOLVARYSYNC_EXPORT PropagateUploadFileNG : public PropagateUploadFileCommon
{
    Q_OBJECT
public:
    using PropagateUploadFileCommon::PropagateUploadFileCommon;

    [[nodiscard]] QUrl chunkUploadFolderUrl() const;
    [[nodiscard]] QUrl chunkUrl(int chunk) const;
    // The destination as the chunk PUTs and the upload folder's MKCOL announce it.
    [[nodiscard]] QByteArray destinationHeader() const;

public slots:
    void abort(HVC::PropagatorJob::AbortType abortType) override;

protected:
    void doStartUpload() override;

private slots:
    void slotPropfindFinished();
    void slotPropfindFinishedWithError();
    void slotPropfindIterate(const QString &name, const QMap<QString, QString> &properties);
    void slotDeleteJobFinished();
    void slotMkColFinished();
    void slotPutFinished();
    void slotMoveJobFinished();
    void slotUploadProgress(qint64 sent, qint64 total);

private:
    struct ServerChunkInfo
    {
        qint64 size = 0;
        QString chunkName;
    };

    void startNewUpload();
    void startNextChunk();
    void finishUpload();
    // The assembly MOVE and the requests of the look after it: an asynchronous abort lets them end.
    [[nodiscard]] bool isPartOfTheAssembly(AbstractNetworkJob *job) const;
    void adjustChunkSize(qint64 uploadTimeMsec);
    void deleteUploadFolderUnawaited();

    QMap<qint64, ServerChunkInfo> _serverChunks;
    // Bytes covered by the chunks sent or kept so far: the offset of the next chunk. Never above
    // the size of the file.
    qint64 _sent = 0;
    uint _transferId = 0;
    int _currentChunk = 1;
    qint64 _currentChunkSize = 0;
    bool _removeJobError = false;
};

} // namespace HVC
