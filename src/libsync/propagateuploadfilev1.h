// The upload of one file with PUT requests on its own WebDAV path: in one request, or in
// old-style chunks that the server assembles when the last one arrives.
#pragma once

#include "propagateuploadfilecommon.h"

namespace HVC {

// Chunks run in parallel within the propagator's transfer limit, except the last one, which
// starts only when no other chunk of the file is running. After every chunk answered without an
// ETag the journal's upload info records where a later run resumes. Main thread only.
class TOLVARYSYNC_EXPORT PropagateUploadFileV1 : public PropagateUploadFileCommon
{
    Q_OBJECT
public:
    using PropagateUploadFileCommon::PropagateUploadFileCommon;

public slots:
    void abort(HVC::PropagatorJob::AbortType abortType) override;

protected:
    void doStartUpload() override;

private slots:
    void startNextChunk();
    void slotPutFinished();
    void slotUploadProgress(qint64 sent, qint64 total);

private:
    [[nodiscard]] qint64 chunkSize() const;
    // The PUTs in flight; other jobs of the list (a DELETE that has answered) do not count.
    [[nodiscard]] int runningTransfers() const;

    int _startChunk = 0;
    int _currentChunk = 0;
    int _chunkCount = 0;
    uint _transferId = 0;
};

} // namespace HVC
