// The download request job and the ETag rule of replies.
#include "getfilejob.h"

#include "accessmanager.h"
#include "asserts.h"
#include "bandwidthmanager.h"
#include "checksumcalculator.h"
#include "checksums.h"
#include "filesystem.h"
#include "replysizelimit.h"
#include "utility.h"

#include <QBuffer>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <array>

namespace HVC {

Q_LOGGING_CATEGORY(lcGetJob, "brevora.sync.networkjob.get", QtInfoMsg)
// The ETag rule is the propagator's and logs in its category.
Q_LOGGING_CATEGORY(lcPropagatorEtag, "brevora.sync.propagator", QtInfoMsg)

namespace {
    // A successful body is buffered in the reply no further than this, and read from it in
    // chunks of at most that: a choked or throttled download holds back the network rather
    // than collecting the file in memory, and a quota is consumed in small steps.
    constexpr qint64 throttledReadBufferSize = 16 * 1024;
    constexpr qint64 throttledReadChunkSize = 8 * 1024;
    // Without a limit the network thread may run this far ahead of the writes to the file: it
    // keeps receiving while the body is written, and the file gets few large writes.
    constexpr qint64 readBufferSize = 1024 * 1024;
    constexpr qint64 readChunkSize = 1024 * 1024;
    // An error body is kept whole for its message; one longer is no error document, and the
    // job ends with the bound's refusal instead of holding it.
    constexpr qint64 maxErrorBodyBytes = 1024 * 1024;
    // Below this a thread of its own would cost the body's hash more than it saves.
    constexpr qint64 hashBesideTransferBytes = 8 * 1024 * 1024;
    // Lets a compressed reply grow this much beyond the file's known size before the network
    // layer takes it for a decompression bomb.
    constexpr qint64 decompressionMargin = 20 * 1024 * 1024;

    // For logs: a direct-download URL may carry its access token in the query.
    QString urlForLog(const QUrl &url)
    {
        return url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
    }

    // The content codings the network library asks for and decodes, each as the suffix a
    // compressing server adds to the version's ETag for it.
    constexpr std::array<QByteArrayView, 4> codingSuffixes{"-zstd", "-br", "-gzip", "-deflate"};

    // The suffix of the coding applied last (a Content-Encoding lists them in order); empty for
    // none, "identity", or a coding the network library does not decode.
    QByteArrayView outerCodingSuffix(const QNetworkReply &reply)
    {
        const QByteArray coding = reply.rawHeader("Content-Encoding").split(',').last().trimmed();
        for (const QByteArrayView suffix : codingSuffixes) {
            if (coding.compare(suffix.sliced(1), Qt::CaseInsensitive) == 0)
                return suffix;
        }
        return {};
    }

    // Whether a reply came in some content coding.
    bool isCoded(const QNetworkReply &reply)
    {
        const QByteArray encoding = reply.rawHeader("Content-Encoding").trimmed().toLower();
        return !encoding.isEmpty() && encoding != "identity";
    }

    // The normalised tag of an ETag header without `suffix`, as a compressing server spells it:
    // inside the quotes ("abc-br") or after them ("abc"-br). Empty when it does not carry it.
    QByteArray withoutSuffix(const QByteArray &header, QByteArrayView suffix)
    {
        if (header.size() > suffix.size() + 2 && header.endsWith(suffix)
            && header.at(header.size() - suffix.size() - 1) == '"') {
            const QByteArray quoted = header.chopped(suffix.size());
            const QByteArray inner = Utility::normalizeEtag(quoted);
            if (inner != quoted)
                return inner;
        }
        const QByteArray tag = Utility::normalizeEtag(header);
        if (tag.size() > suffix.size() && tag.endsWith(suffix))
            return tag.chopped(suffix.size());
        return {};
    }
}

QByteArray getEtagFromReply(QNetworkReply *reply, const QByteArray &known)
{
    const QByteArray hvHeader = reply->rawHeader("HV-ETag");
    const QByteArray hvEtag = Utility::normalizeEtag(hvHeader);
    const QByteArray etag = Utility::normalizeEtag(reply->rawHeader("ETag"));
    const QByteArray header = hvEtag.isEmpty() ? reply->rawHeader("ETag") : hvHeader;
    const QByteArray result = hvEtag.isEmpty() ? etag : hvEtag;
    if (!hvEtag.isEmpty() && hvEtag != etag)
        qCDebug(lcPropagatorEtag) << "Reply's HV-ETag" << hvEtag << "differs from its ETag" << etag
                                  << "; using" << result;
    if (result.isEmpty() || result == known)
        return result;
    // The version the caller holds, marked for a coding (also one the reply does not name: a
    // proxy that decoded the body may have kept the tag).
    if (!known.isEmpty()) {
        for (const QByteArrayView suffix : codingSuffixes) {
            if (withoutSuffix(header, suffix) == known)
                return known;
        }
    }
    const QByteArrayView suffix = outerCodingSuffix(*reply);
    if (!suffix.isEmpty()) {
        const QByteArray bare = withoutSuffix(header, suffix);
        if (!bare.isEmpty())
            return bare;
    }
    return result;
}

bool isAllowedDirectDownloadUrl(const QUrl &url, const AccountPtr &account)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    return scheme == QLatin1String("http") && account
        && account->url().scheme().toLower() == QLatin1String("http");
}

GETFileJob::GETFileJob(AccountPtr account, const QString &path, QIODevice *device,
    const QMap<QByteArray, QByteArray> &headers, const QByteArray &resumeEtag, qint64 resumeOffset,
    QObject *parent)
    : AbstractNetworkJob(account, path, parent)
    , _device(device)
    , _headers(headers)
    , _resumeEtag(resumeEtag)
    , _resumeOffset(resumeOffset)
{
    streamToDevice();
}

GETFileJob::GETFileJob(AccountPtr account, const QUrl &url, QIODevice *device,
    const QMap<QByteArray, QByteArray> &headers, const QByteArray &resumeEtag, qint64 resumeOffset,
    QObject *parent)
    : AbstractNetworkJob(account, urlForLog(url), parent)
    , _device(device)
    , _headers(headers)
    , _resumeEtag(resumeEtag)
    , _resumeOffset(resumeOffset)
    , _directUrl(url)
{
    streamToDevice();
}

void GETFileJob::streamToDevice()
{
    // The body goes to the device as it comes, however long it takes; only a body that stops
    // coming ends it, and a trickle counts as stopped.
    setTransfer(true);
    setReplyLimits(0, 0);
    setBytesPerActivity(throttledReadBufferSize);
}

GETFileJob::~GETFileJob()
{
    unregisterFromManager();
}

void GETFileJob::start()
{
    if (_resumeOffset > 0) {
        _headers["Range"] = "bytes=" + QByteArray::number(_resumeOffset) + '-';
        _headers["Accept-Ranges"] = "bytes";
        // A range of a compressed reply is a range of the compressed bytes (a stock Apache sends
        // just that), nothing that continues the file: the rest is asked for as it is.
        _headers["Accept-Encoding"] = "identity";
        qCDebug(lcGetJob) << "Retry with range" << _headers["Range"];
    }

    QNetworkRequest request;
    for (auto it = _headers.cbegin(); it != _headers.cend(); ++it)
        request.setRawHeader(it.key(), it.value());
    request.setPriority(QNetworkRequest::LowPriority);
    request.setDecompressedSafetyCheckThreshold(_expectedFileSize + decompressionMargin);

    if (_directUrl.isEmpty()) {
        sendRequest("GET", makeDavUrl(path()), request);
    } else {
        request.setAttribute(SkipCredentialsAttribute, true);
        request.setAttribute(SecretQueryAttribute, true);
        sendRequest("GET", _directUrl, request);
    }

    qCDebug(lcGetJob) << _bandwidthManager << _bandwidthLimited << _choked;
    if (_bandwidthManager)
        _bandwidthManager->registerDownloadJob(this);

    connect(
        this, &AbstractNetworkJob::networkActivity, account().data(), &Account::propagatorNetworkActivity);

    AbstractNetworkJob::start();
}

qint64 GETFileJob::replyReadBufferSize() const
{
    return _bandwidthLimited || _choked ? throttledReadBufferSize : readBufferSize;
}

void GETFileJob::updateReplyReadBufferSize()
{
    // Only a body that goes to the device: an error body stays whole for the receiver.
    QNetworkReply *const reply = this->reply();
    if (reply && _bodyStreams)
        setReadBufferSize(reply, replyReadBufferSize());
}

void GETFileJob::setReadBufferSize(QNetworkReply *reply, qint64 size)
{
    // Each change is a message to the network thread: none when nothing changes.
    if (reply->readBufferSize() != size)
        reply->setReadBufferSize(size);
}

void GETFileJob::newReplyHook(QNetworkReply *reply)
{
    // A new reply's body streams again, whatever bound an earlier one's error body had. Until
    // its status is known its buffer has room for an error body past that bound: the network
    // library does not take up reading again when a buffer that filled grows later.
    setReplyLimits(0, replyDeadlineMsec());
    _bodyStreams = false;
    setReadBufferSize(reply, qMax(replyReadBufferSize(), readBufferSizeFor(maxErrorBodyBytes)));
    connect(reply, &QNetworkReply::metaDataChanged, this, &GETFileJob::slotMetaDataChanged);
    connect(reply, &QIODevice::readyRead, this, &GETFileJob::slotReadyRead);
    connect(reply, &QNetworkReply::finished, this, &GETFileJob::slotReadyRead);
    connect(reply, &QNetworkReply::downloadProgress, this, &GETFileJob::downloadProgress);
}

void GETFileJob::failOnHeaders(const QString &text)
{
    _errorString = text;
    _errorStatus = SyncFileItem::NormalError;
    reply()->abort();
}

void GETFileJob::failOnLength(const QString &text)
{
    _lengthRefused = true;
    failOnHeaders(text);
}

bool GETFileJob::checkContentLength(const QNetworkReply &reply)
{
    // A compressed reply counts compressed bytes in its Content-Length; its body is still
    // counted as it is written.
    if (_expectedLength < 0 || isCoded(reply))
        return true;
    bool lengthOk = false;
    const qint64 length = reply.header(QNetworkRequest::ContentLengthHeader).toLongLong(&lengthOk);
    if (!lengthOk || length == _expectedLength - _resumeOffset)
        return true;
    qCWarning(lcGetJob) << "We received a different content length than expected!"
                        << _expectedLength - _resumeOffset << "vs" << length << "for" << path();
    failOnLength(tr("We received an unexpected download Content-Length."));
    return false;
}

void GETFileJob::slotMetaDataChanged()
{
    QNetworkReply *const reply = this->reply();
    if (!reply || sender() != reply)
        return;

    const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (httpStatus == 301 || httpStatus == 302 || httpStatus == 303 || httpStatus == 307 || httpStatus == 308
        || httpStatus == 401) {
        // The base job follows the redirect or retries with credentials on a new reply; not a
        // byte of this one may reach the device.
        const bool finishedDisconnected =
            disconnect(reply, &QNetworkReply::finished, this, &GETFileJob::slotReadyRead);
        const bool readyReadDisconnected =
            disconnect(reply, &QIODevice::readyRead, this, &GETFileJob::slotReadyRead);
        ASSERT(finishedDisconnected && readyReadDisconnected);
        return;
    }
    if (httpStatus / 100 != 2) {
        // The error body stays for the receiver to read, bounded as a body read whole is.
        setReplyLimits(maxErrorBodyBytes, replyDeadlineMsec());
        return;
    }
    if (reply->error() != QNetworkReply::NoError)
        return;
    _bodyStreams = true;
    setReadBufferSize(reply, replyReadBufferSize());

    _etag = getEtagFromReply(reply, _listedEtag.isEmpty() ? _resumeEtag : _listedEtag);
    if (!_directUrl.isEmpty()) {
        if (!_etag.isEmpty()) {
            qCDebug(lcGetJob) << "Direct download used, ignoring server ETag" << _etag;
            _etag.clear();
        }
    } else if (_etag.isEmpty()) {
        qCWarning(lcGetJob) << "No E-Tag received from server, can't resume" << path();
        failOnHeaders(tr("No E-Tag received from server, check Proxy/Gateway"));
        return;
    } else if (!_resumeEtag.isEmpty() && _resumeEtag != _etag) {
        qCWarning(lcGetJob) << "We received a different E-Tag for resuming!" << _resumeEtag << "vs" << _etag;
        failOnHeaders(tr("We received a different E-Tag for resuming. Retrying next time."));
        return;
    }

    bool lengthOk = false;
    _contentLength = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&lengthOk);
    if (!lengthOk)
        _contentLength = 0;

    static const QRegularExpression rangeStart(QStringLiteral("bytes (\\d+)-"));
    const QByteArray contentRange = reply->rawHeader("Content-Range");
    qint64 start = 0;
    if (!contentRange.isEmpty()) {
        const auto match = rangeStart.match(QString::fromLatin1(contentRange));
        if (match.hasMatch())
            start = match.captured(1).toLongLong();
    }
    if (start != _resumeOffset) {
        qCWarning(lcGetJob) << "Wrong content-range: " << contentRange << " while expecting start was"
                            << _resumeOffset;
        if (contentRange.isEmpty()) {
            // The server ignored the range and sends the whole file: start the device afresh.
            if (!restartDevice()) {
                const QString error = _device->errorString();
                failOnHeaders(
                    error.isEmpty() ? tr("The download could not start again from its beginning.") : error);
                return;
            }
            _resumeOffset = 0;
        } else {
            failOnHeaders(tr("Server returned wrong content-range"));
            return;
        }
    }

    // Checked once the range is settled: a server that ignored it sends the whole file.
    if (!checkContentLength(*reply))
        return;
    // The network library decodes only a coding it asked for itself: a body asked for as it is
    // but sent coded would reach the file coded.
    if (_headers.contains("Accept-Encoding") && isCoded(*reply)) {
        qCWarning(lcGetJob) << "The reply for" << path() << "came in" << reply->rawHeader("Content-Encoding")
                            << "though it was asked for as it is";
        failOnLength(tr("The server sent the file compressed where it was asked for as it is."));
        return;
    }

    const QDateTime lastModified = reply->header(QNetworkRequest::LastModifiedHeader).toDateTime();
    if (lastModified.isValid())
        _lastModified = Utility::qDateTimeToTime_t(lastModified);

    _bodyBytesWritten = 0;
    _bodyHash.reset();
    _contentHash.reset();
    _replyChecksum.clear();
    if (_hashBody && _resumeOffset == 0) {
        // The header the download is checked against, picked as the receiver picks it.
        QByteArray header = findBestChecksum(reply->rawHeader("HV-Checksum"));
        const QByteArray contentMd5 = reply->rawHeader("Content-MD5");
        if (header.isEmpty() && !contentMd5.isEmpty())
            header = "MD5:" + contentMd5;
        // A large body is hashed beside the transfer: inline, the hash would be most of the
        // main thread's work while the bytes come in.
        const qint64 length = _expectedLength >= 0
            ? _expectedLength
            : reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        const auto hashIn = [besides = length >= hashBesideTransferBytes](const QByteArray &type) {
            auto hash = std::make_unique<StreamChecksum>(type, besides);
            return hash->isValid() && !canonicalChecksumType(type).isEmpty() ? std::move(hash) : nullptr;
        };
        QByteArray type;
        QByteArray checksum;
        if (parseChecksumHeader(header, &type, &checksum)) {
            _bodyHash = hashIn(type);
            _bodyHashType = canonicalChecksumType(type);
            _replyChecksum = checksum;
        }
        const QByteArray contentType = canonicalChecksumType(_contentChecksumType);
        if (!contentType.isEmpty() && (!_bodyHash || contentType != _bodyHashType))
            _contentHash = hashIn(contentType);
    }
    _saveBodyToFile = true;
}

void GETFileJob::slotReadyRead()
{
    QNetworkReply *const reply = this->reply();
    if (!reply)
        return;
    const qint64 chunkSize =
        qMin(reply->bytesAvailable(), _bandwidthLimited || _choked ? throttledReadChunkSize : readChunkSize);
    QByteArray &buffer = _readBuffer;

    while (reply->bytesAvailable() > 0 && _saveBodyToFile) {
        if (_choked)
            break;
        qint64 toRead = chunkSize;
        if (_bandwidthLimited) {
            toRead = qMin(chunkSize, _bandwidthQuota);
            if (toRead == 0)
                break;
            _bandwidthQuota -= toRead;
        }

        // A buffer the body's hash still holds is left to it, not copied to be written over.
        if (buffer.isDetached())
            buffer.resize(toRead);
        else
            buffer = QByteArray(toRead, Qt::Uninitialized);
        const qint64 got = reply->read(buffer.data(), toRead);
        if (got < 0) {
            _errorString = networkReplyErrorString(*reply);
            _errorStatus = SyncFileItem::NormalError;
            qCWarning(lcGetJob) << "Error while reading from device: " << _errorString;
            reply->abort();
            return;
        }
        buffer.resize(got);

        if (_expectedLength >= 0 && _resumeOffset + _bodyBytesWritten + got > _expectedLength) {
            qCWarning(lcGetJob) << "The body of" << path() << "goes past the listed size" << _expectedLength;
            _saveBodyToFile = false;
            _lengthRefused = true;
            _errorString = tr("The server sent more than the file's size of %1 bytes.").arg(_expectedLength);
            _errorStatus = SyncFileItem::NormalError;
            reply->abort();
            return;
        }

        const qint64 written = writeToDevice(buffer);
        if (written != got) {
            _errorString = _device->errorString();
            _errorStatus = SyncFileItem::NormalError;
            qCWarning(lcGetJob) << "Error while writing to file" << written << got << _errorString;
            reply->abort();
            return;
        }
        _bodyBytesWritten += written;
        if (_bodyHash)
            _bodyHash->addChunk(buffer, written);
        if (_contentHash)
            _contentHash->addChunk(buffer, written);
    }

    if (reply->isFinished() && (reply->bytesAvailable() == 0 || !_saveBodyToFile)) {
        unregisterFromManager();
        if (!_finishedEmitted) {
            qCInfo(lcGetJob) << "GET of" << urlForLog(reply->request().url()) << "FINISHED WITH STATUS"
                             << replyStatusString() << reply->rawHeader("Content-Range")
                             << reply->rawHeader("Content-Length");
        }
        emitFinishedOnce();
        deleteLater();
    }
}

bool GETFileJob::finished()
{
    if (_saveBodyToFile && reply()->bytesAvailable() > 0)
        return false;
    unregisterFromManager();
    emitFinishedOnce();
    return true;
}

void GETFileJob::emitFinishedOnce()
{
    if (_finishedEmitted)
        return;
    _finishedEmitted = true;
    const QNetworkReply *const current = reply();
    const bool ended = current && current->error() == QNetworkReply::NoError;
    // The body's digest may be what proves it whole; it is offered as the file's only then.
    QByteArray bodyChecksum;
    if (_bodyHash && ended && _saveBodyToFile)
        bodyChecksum = _bodyHash->finish();
    _bodyHash.reset();
    const bool whole = ended && checkBodyComplete(*current, bodyChecksum);
    if (whole && !bodyChecksum.isEmpty()) {
        _bodyChecksum = bodyChecksum;
        _bodyChecksumType = _bodyHashType;
    }
    if (_contentHash) {
        if (whole)
            _contentChecksum = _contentHash->finish();
        _contentHash.reset();
    }
    emit finishedSignal();
}

bool GETFileJob::checkBodyComplete(const QNetworkReply &reply, const QByteArray &bodyChecksum)
{
    // The network library ends a reply without error when its connection closes where a body
    // without a length of its own may end: in a chunk-size line, or anywhere in a body that runs
    // to the connection's close. Only the count of bytes proves the file whole.
    const auto refuse = [this](const QString &text) {
        _incomplete = true;
        _errorStatus = SyncFileItem::SoftError;
        _errorString = text;
        return false;
    };
    if (!_saveBodyToFile) {
        qCWarning(lcGetJob) << "The reply for" << path() << "ended without a body for the file";
        return refuse(tr("The server's reply held no file."));
    }
    // A compressed reply's Content-Length counts the bytes before decompression.
    const bool identity = !isCoded(reply);
    bool lengthOk = false;
    const qint64 length = reply.header(QNetworkRequest::ContentLengthHeader).toLongLong(&lengthOk);
    qint64 announced = -1;
    qint64 received = _bodyBytesWritten;
    // A direct download names no version: its address is the listed version's.
    const bool listedVersion =
        !_directUrl.isEmpty() || (!_etag.isEmpty() && !_listedEtag.isEmpty() && _etag == _listedEtag);
    const bool ownLength = identity && lengthOk;
    if (ownLength) {
        announced = length;
    } else if (_expectedLength >= 0 && listedVersion) {
        // The listed version itself: the file ends at the listed size.
        announced = _expectedLength;
        received += _resumeOffset;
    }
    if (announced >= 0 && received == announced)
        return true;
    if (!ownLength && !bodyChecksum.isEmpty() && checksumsEqual(bodyChecksum, _replyChecksum)) {
        qCInfo(lcGetJob) << "The body of" << path() << "has the reply's checksum:" << received << "bytes";
        return true;
    }
    if (announced < 0) {
        qCWarning(lcGetJob) << "Nothing announced the size of" << path() << "; received" << received
                            << "bytes, ETag" << _etag << "listed" << _listedEtag;
        // Bytes of a version nobody gave the size of: nothing a later run could resume from.
        _lengthRefused = true;
        return refuse(tr("The server announced no size for the download, so it cannot be told complete."));
    }
    qCWarning(lcGetJob) << "The download of" << path() << "ended after" << received << "of" << announced
                        << "bytes";
    return refuse(tr("The download ended after %1 of the %2 bytes announced.").arg(received).arg(announced));
}

void GETFileJob::unregisterFromManager()
{
    if (_bandwidthManager)
        _bandwidthManager->unregisterDownloadJob(this);
}

void GETFileJob::onTimedOut()
{
    qCWarning(lcGetJob) << "Timeout" << (reply() ? urlForLog(reply()->request().url()) : path());
    if (!reply())
        return;
    _errorString = tr("Connection Timeout");
    _errorStatus = SyncFileItem::FatalError;
    reply()->abort();
}

QString GETFileJob::errorString() const
{
    if (!_errorString.isEmpty())
        return _errorString;
    return AbstractNetworkJob::errorString();
}

void GETFileJob::cancel()
{
    QNetworkReply *const reply = this->reply();
    if (reply && reply->isRunning())
        reply->abort();
    if (_device && _device->isOpen())
        _device->close();
}

void GETFileJob::setBandwidthManager(BandwidthManager *manager)
{
    _bandwidthManager = manager;
}

void GETFileJob::setBandwidthLimited(bool limited)
{
    _bandwidthLimited = limited;
    updateReplyReadBufferSize();
    QMetaObject::invokeMethod(this, "slotReadyRead", Qt::QueuedConnection);
}

void GETFileJob::setChoked(bool choked)
{
    _choked = choked;
    updateReplyReadBufferSize();
    QMetaObject::invokeMethod(this, "slotReadyRead", Qt::QueuedConnection);
}

void GETFileJob::giveBandwidthQuota(qint64 quota)
{
    _bandwidthQuota = quota;
    QMetaObject::invokeMethod(this, "slotReadyRead", Qt::QueuedConnection);
}

qint64 GETFileJob::currentDownloadPosition() const
{
    if (_device && _device->pos() > 0 && _device->pos() > _resumeOffset)
        return _device->pos();
    return _resumeOffset;
}

bool GETFileJob::restartDevice()
{
    // A file is emptied through the handle it was opened with: opened again by its name, a
    // folder on the way swapped for a link meanwhile would lead the bytes elsewhere.
    if (auto *file = qobject_cast<QFileDevice *>(_device))
        return file->resize(0) && file->seek(0);
    if (auto *buffer = qobject_cast<QBuffer *>(_device)) {
        buffer->buffer().clear();
        return buffer->seek(0);
    }
    return false;
}

qint64 GETFileJob::writeToDevice(const QByteArray &data)
{
    return _device->write(data);
}

} // namespace HVC
