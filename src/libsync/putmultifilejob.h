// The bulk upload request: several small files in one multipart POST, one part per file.
#pragma once

#include "abstractnetworkjob.h"
#include "uploaddevice.h"

#include <QElapsedTimer>
#include <QMap>

#include <memory>
#include <vector>

class QHttpMultiPart;

namespace HVC {

// One file of the request: its content, opened for reading by the creator, and the raw headers
// of its part.
struct TOLVARYSYNC_EXPORT SingleUploadFileData
{
    std::unique_ptr<UploadDevice> _device;
    QMap<QByteArray, QByteArray> _headers;
};

// Start it once; finishedSignal comes once the reply has finished, whatever its status (the
// bulk upload judges the reply), and the job then deletes itself with its devices. Every file
// is read whole into the body when the request is built, outside the bandwidth limits.
// Main thread only.
class TOLVARYSYNC_EXPORT PutMultiFileJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    PutMultiFileJob(AccountPtr account, const QUrl &url, std::vector<SingleUploadFileData> devices,
        QObject *parent = nullptr);
    ~PutMultiFileJob() override;

    void start() override;
    [[nodiscard]] QString errorString() const override;
    // Milliseconds since the request was sent.
    [[nodiscard]] qint64 msSinceStart() const { return _requestTimer.elapsed(); }

signals:
    void finishedSignal();
    void uploadProgress(qint64 sent, qint64 total);

protected:
    bool finished() override;

private:
    // Goes to the reply once sent, which may read it until it is deleted itself.
    QHttpMultiPart *_body;
    std::vector<SingleUploadFileData> _devices;
    QString _errorString;
    QUrl _url;
    QElapsedTimer _requestTimer;
};

} // namespace HVC
