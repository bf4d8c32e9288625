// The upload request job.
#include "putfilejob.h"

#include <QLoggingCategory>

namespace HVC {

// Sends one PUT whose body is streamed from a device and reports when its reply has finished. Both
// constructors take the device over and mark the job as a transfer; start() then picks the target
// URL, sends the request and relays the reply's progress. finished() closes the device and emits
// finishedSignal without judging the status, which it only logs.
Q_LOGGING_CATEGORY(lcPutJob, "brevora.sync.networkjob.put", QtInfoMsg)

PUTFileJob::PUTFileJob(AccountPtr account, const QString &path, std::unique_ptr<QIODevice> device,
    const QMap<QByteArray, QByteArray> &headers, int chunk, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
    , _device(device.release())
    , _headers(headers)
    , _chunk(chunk)
{
    // release() has ended the unique pointer's ownership, so this parent link is what deletes the
    // device of a job that goes before it is sent.
    _device->setParent(this);
    setTransfer(true);
}

PUTFileJob::PUTFileJob(AccountPtr account, const QUrl &url, std::unique_ptr<QIODevice> device,
    const QMap<QByteArray, QByteArray> &headers, int chunk, QObject *parent)
    : AbstractNetworkJob(account, QString(), parent)
    , _device(device.release())
    , _headers(headers)
    , _url(url)
    , _chunk(chunk)
{
    _device->setParent(this);
    setTransfer(true);
}

PUTFileJob::~PUTFileJob()
{
    // The device is a child of the reply once sent: both go here, before the rest of the job.
    setReply(nullptr);
}

void PUTFileJob::start()
{
    QNetworkRequest request;
    for (auto it = _headers.cbegin(); it != _headers.cend(); ++it)
        request.setRawHeader(it.key(), it.value());
    request.setPriority(QNetworkRequest::LowPriority);

    // A job made with a path leaves _url default-constructed, hence invalid, and so goes to the
    // WebDAV URL.
    QNetworkReply *const reply =
        sendRequest("PUT", _url.isValid() ? _url : makeDavUrl(path()), request, _device);
    const QByteArray requestId = reply->request().rawHeader("X-Request-ID");
    if (reply->error() != QNetworkReply::NoError)
        qCWarning(lcPutJob) << " Network error: " << replyErrorStringForLog(*reply);

    connect(reply, &QNetworkReply::uploadProgress, this, [requestId](qint64 sent, qint64 total) {
        qCDebug(lcPutJob) << requestId << "upload progress" << sent << total;
    });
    connect(reply, &QNetworkReply::uploadProgress, this, &PUTFileJob::uploadProgress);
    connect(
        this, &AbstractNetworkJob::networkActivity, account().data(), &Account::propagatorNetworkActivity);
    // Calling msSinceStart() before this is meaningless, as elapsed() is undefined on a timer that
    // was never started.
    _requestTimer.start();
    AbstractNetworkJob::start();
}

bool PUTFileJob::finished()
{
    // Receivers of finishedSignal find the device closed but still alive, so its content can no
    // longer be read through device().
    _device->close();
    QNetworkReply *const reply = this->reply();
    qCInfo(lcPutJob) << "PUT of" << reply->request().url().toString(QUrl::RemoveUserInfo)
                     << "FINISHED WITH STATUS" << replyStatusString()
                     << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute)
                     << reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute);
    emit finishedSignal();
    return true;
}

QString PUTFileJob::errorString() const
{
    return _errorString.isEmpty() ? AbstractNetworkJob::errorString() : _errorString;
}

} // namespace HVC
