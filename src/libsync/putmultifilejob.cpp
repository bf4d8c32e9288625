// The bulk upload request job.
#include "putmultifilejob.h"

#include <QHttpMultiPart>
#include <QLoggingCategory>

namespace HVC {

// Uploads several files in one multipart POST. start() reads each device whole into a part of its
// own, in the order of the vector, and closes it, so sending needs only the body held in memory.
// finished() closes whatever device is still open and emits finishedSignal, leaving the status to
// the receiver.
Q_LOGGING_CATEGORY(lcPutMultiFileJob, "brevora.sync.networkjob.put.multi", QtInfoMsg)

PutMultiFileJob::PutMultiFileJob(
    AccountPtr account, const QUrl &url, std::vector<SingleUploadFileData> devices, QObject *parent)
    : AbstractNetworkJob(account, QString(), parent)
    , _body(new QHttpMultiPart(QHttpMultiPart::RelatedType, this))
    , _devices(std::move(devices))
    , _url(url)
{
    // Each entry must hold a device, since the pointers are dereferenced here and in start()
    // without a check.
    for (auto &oneDevice : _devices)
        oneDevice._device->setParent(this);
    setTransfer(true);
}

// The unique pointers delete the devices, which leave the job's children as they go.
PutMultiFileJob::~PutMultiFileJob() = default;

void PutMultiFileJob::start()
{
    QNetworkRequest request;
    for (auto &oneDevice : _devices) {
        UploadDevice *const device = oneDevice._device.get();
        // The readAll() below is the only read of the device, so anything a choke or limit held
        // back then would be missing from the part.
        device->setChoked(false);
        device->setBandwidthLimited(false);

        QHttpPart part;
        // An empty file gets no body but is still appended with its headers: files of 10, 0 and 5
        // bytes give three parts, the second with headers only.
        if (device->size() != 0)
            part.setBody(device->readAll());
        if (device->isOpen())
            device->close();
        for (auto it = oneDevice._headers.cbegin(); it != oneDevice._headers.cend(); ++it)
            part.setRawHeader(it.key(), it.value());
        request.setPriority(QNetworkRequest::LowPriority);
        _body->append(part);
    }

    QNetworkReply *const reply = sendRequest("POST", _url, request, _body);
    // This has to wait until the reply exists; until then the body is the job's child and goes
    // with it.
    _body->setParent(reply);
    const QByteArray requestId = reply->request().rawHeader("X-Request-ID");
    if (reply->error() != QNetworkReply::NoError)
        qCWarning(lcPutMultiFileJob) << " Network error: " << replyErrorStringForLog(*reply);

    connect(reply, &QNetworkReply::uploadProgress, this, &PutMultiFileJob::uploadProgress);
    connect(reply, &QNetworkReply::uploadProgress, this, [requestId](qint64 sent, qint64 total) {
        qCDebug(lcPutMultiFileJob) << requestId << "upload progress" << sent << total;
    });
    connect(
        this, &AbstractNetworkJob::networkActivity, account().data(), &Account::propagatorNetworkActivity);
    // The files were read before this point, so msSinceStart() leaves out the time spent on
    // reading them.
    _requestTimer.start();
    AbstractNetworkJob::start();
}

bool PutMultiFileJob::finished()
{
    QNetworkReply *const reply = this->reply();
    qCInfo(lcPutMultiFileJob) << "POST of" << reply->request().url().toString(QUrl::RemoveUserInfo) << path()
                              << "FINISHED WITH STATUS" << replyStatusString()
                              << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute)
                              << reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute);
    // Devices that start() closed are passed over, so an error text is logged only for one that is
    // open at this point.
    for (auto &oneDevice : _devices) {
        UploadDevice *const device = oneDevice._device.get();
        if (!device->isOpen())
            continue;
        if (!device->errorString().isEmpty())
            qCWarning(lcPutMultiFileJob) << "oneDevice has error:" << device->errorString();
        device->close();
    }
    emit finishedSignal();
    return true;
}

QString PutMultiFileJob::errorString() const
{
    return _errorString.isEmpty() ? AbstractNetworkJob::errorString() : _errorString;
}

} // namespace HVC
