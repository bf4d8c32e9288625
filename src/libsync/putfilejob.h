// The upload request: one PUT whose body is read from a device (a whole file, an old-style
// chunk or a chunk of a chunked upload), timed for the chunk-size adaptation.
#pragma once

#include "abstractnetworkjob.h"

#include <QElapsedTimer>
#include <QMap>

#include <memory>

namespace HVC {

// Start it once; finishedSignal comes once the reply has finished, whatever its status (the
// receiver judges it), and the job then deletes itself with its reply and its body. Owns the
// device. Main thread only.
class TOLVARYSYNC_EXPORT PUTFileJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    // path: relative to the account's WebDAV URL.
    PUTFileJob(AccountPtr account, const QString &path, std::unique_ptr<QIODevice> device,
        const QMap<QByteArray, QByteArray> &headers, int chunk, QObject *parent = nullptr);
    // An absolute URL (the chunks of a chunked upload).
    PUTFileJob(AccountPtr account, const QUrl &url, std::unique_ptr<QIODevice> device,
        const QMap<QByteArray, QByteArray> &headers, int chunk, QObject *parent = nullptr);
    ~PUTFileJob() override;

    void start() override;
    [[nodiscard]] QString errorString() const override;

    [[nodiscard]] int chunk() const { return _chunk; }
    [[nodiscard]] QIODevice *device() const { return _device; }
    // Milliseconds since the request was sent.
    [[nodiscard]] qint64 msSinceStart() const { return _requestTimer.elapsed(); }

signals:
    void finishedSignal();
    void uploadProgress(qint64 sent, qint64 total);

protected:
    bool finished() override;

private:
    QIODevice *_device;
    QMap<QByteArray, QByteArray> _headers;
    QString _errorString;
    QUrl _url;
    QElapsedTimer _requestTimer;
    int _chunk;
};

} // namespace HVC
