// The bounds of a request's chain of replies: deadline, speed window, size caps, the breaker.
#include "requestbounds.h"

#include "accessmanager.h"
#include "connectionbreaker.h"
#include "replysizelimit.h"

#include <QLoggingCategory>
#include <QNetworkReply>

#include <limits>

namespace HVC {

Q_DECLARE_LOGGING_CATEGORY(lcNetworkJob)
Q_LOGGING_CATEGORY(lcReplySizeLimit, "brevora.sync.networkjob.sizelimit", QtInfoMsg)

namespace {
    qint64 lowSpeedBytesSetting = RequestBounds::defaultLowSpeedLimitBytes;
    int lowSpeedMsecSetting = RequestBounds::defaultLowSpeedTimeMsec;

    // The timers count milliseconds in an int.
    int timerMsec(qint64 msec)
    {
        return int(qBound(qint64(0), msec, qint64(std::numeric_limits<int>::max())));
    }
} // namespace

void RequestBounds::setLowSpeedLimit(qint64 bytes, int msec)
{
    lowSpeedBytesSetting = bytes > 0 ? bytes : defaultLowSpeedLimitBytes;
    lowSpeedMsecSetting = msec > 0 ? msec : defaultLowSpeedTimeMsec;
}

qint64 RequestBounds::lowSpeedLimitBytes()
{
    return lowSpeedBytesSetting;
}

int RequestBounds::lowSpeedTimeMsec()
{
    return lowSpeedMsecSetting;
}

RequestBounds::RequestBounds(const QTimer *timeout, QObject *parent)
    : QObject(parent)
    , _timeout(timeout)
{
    _deadline.setSingleShot(true);
    connect(&_deadline, &QTimer::timeout, this, &RequestBounds::onDeadline);
    _lowSpeed.setInterval(lowSpeedTimeMsec());
    _lowSpeedBytes = lowSpeedLimitBytes();
    connect(&_lowSpeed, &QTimer::timeout, this, &RequestBounds::onLowSpeedCheck);
}

RequestBounds *RequestBounds::forReply(QNetworkReply *reply)
{
    if (!reply)
        return nullptr;
    if (auto *bounds = reply->findChild<RequestBounds *>(QString(), Qt::FindDirectChildrenOnly))
        return bounds;
    auto *bounds = new RequestBounds(nullptr, reply);
    // Without a cap until limitSize() gives one.
    bounds->_maxBytes = 0;
    bounds->attach(reply, false);
    connect(reply, &QNetworkReply::finished, &bounds->_deadline, &QTimer::stop);
    return bounds;
}

void RequestBounds::setLimits(qint64 maxBytes, qint64 deadlineMsec)
{
    _maxBytes = qMax<qint64>(0, maxBytes);
    _deadlineMsec = qMax<qint64>(0, deadlineMsec);
    if (_reply)
        boundReadBuffer(_reply);
}

void RequestBounds::limitSize(qint64 maxBytes)
{
    if (!_reply || maxBytes <= 0)
        return;
    _maxBytes = _maxBytes > 0 ? qMin(_maxBytes, maxBytes) : maxBytes;
    // The network thread reads ahead only as far as the reply's buffer, otherwise as fast as
    // the server sends, whatever the checks here see.
    boundReadBuffer(_reply);
    keepReadBufferSizeOnStart(_reply);
}

void RequestBounds::limitTime(qint64 msec)
{
    if (!_reply || msec <= 0)
        return;
    if (_deadline.isActive() && _deadline.remainingTime() <= msec)
        return;
    _deadlineMsec = msec;
    startDeadline(msec);
}

void RequestBounds::start()
{
    _deadlinePassed = false;
    // A small reply ends by its deadline however steadily it trickles; a transfer is bounded by
    // its speed instead.
    if (!_transfer) {
        _deadlineFollowsTimeout = _deadlineMsec <= 0;
        startDeadline(_deadlineFollowsTimeout ? timeoutMsec() : _deadlineMsec);
    }
}

void RequestBounds::timeoutChanged(qint64 msec)
{
    if (_deadlineFollowsTimeout && _deadline.isActive())
        startDeadline(msec);
}

int RequestBounds::timeoutMsec() const
{
    return _timeout ? _timeout->interval() : 0;
}

void RequestBounds::startDeadline(qint64 msec)
{
    _deadline.start(timerMsec(msec));
}

void RequestBounds::attach(QNetworkReply *reply, bool upload)
{
    _reply = reply;
    _upload = upload;
    // NetworkJobTimeoutPauser stops it while a dialog about the reply is open.
    reply->setProperty("deadline", QVariant::fromValue(&_deadline));
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] { checkAnnouncedLength(reply); });
    boundReadBuffer(reply);
    connect(reply, &QIODevice::readyRead, this, [this, reply] { checkBufferedLength(reply); });
    _activityMark = 0;
    // A new request moves its body anew.
    _lowSpeed.stop();
    _movedBytes = 0;
    _movedAtCheck = 0;
    _uploadSent = 0;
    _downloadReceived = 0;
    _uploadBodySent = false;
    if (_transfer)
        _deadline.stop();
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] { onTransferHead(reply); });
    connect(reply, &QNetworkReply::downloadProgress, this,
        [this, reply](qint64 received, qint64) { onReplyProgress(reply, received); });
    connect(reply, &QNetworkReply::uploadProgress, this,
        [this, reply](qint64 sent, qint64 total) { onUploadProgress(reply, sent, total); });
}

void RequestBounds::detach(QNetworkReply *reply)
{
    if (!reply)
        return;
    // The reply may outlive these bounds; its callbacks must not reach them.
    reply->disconnect(this);
    reply->setProperty("deadline", QVariant());
    if (_reply == reply)
        _reply = nullptr;
}

void RequestBounds::endIfDeadlinePassed(QNetworkReply *reply)
{
    if (!_deadlinePassed || _transfer)
        return;
    QMetaObject::invokeMethod(
        this,
        [this, reply = QPointer<QNetworkReply>(reply)] {
            if (!reply || reply != _reply || !reply->isRunning())
                return;
            qCWarning(lcNetworkJob) << "The job's deadline of" << _deadline.interval()
                                    << "ms has passed before"
                                    << urlForLog(reply->request().url(), reply->request());
            emit timedOut();
        },
        Qt::QueuedConnection);
}

void RequestBounds::replyFinished(QNetworkReply *reply, const AccountPtr &account)
{
    _lowSpeed.stop();
    keepAnswerTimeLeft();
    // Whatever the job ended it for, the reader of its connection may be held by the server.
    if (reply && reply->error() == QNetworkReply::OperationCanceledError)
        ConnectionBreaker::instance()->watchAbortedReply(reply->request().url(), account);
}

void RequestBounds::boundReadBuffer(QNetworkReply *reply)
{
    // Without a bound the network thread reads ahead of the checks here as fast as the server
    // sends. A job without a bound reads as it likes (its own hook sets the buffer).
    if (_maxBytes > 0)
        reply->setReadBufferSize(readBufferSizeFor(_maxBytes));
}

void RequestBounds::checkAnnouncedLength(QNetworkReply *reply)
{
    if (reply != _reply || _maxBytes <= 0)
        return;
    bool ok = false;
    const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
    if (ok && length > _maxBytes)
        refuse(announcedReplyTooLarge(length, _maxBytes));
}

void RequestBounds::checkBufferedLength(QNetworkReply *reply)
{
    // A body read at the end waits in the buffer: its size is what came. The progress signal
    // comes too rarely for this, and never again once the buffer is full.
    if (reply == _reply && _maxBytes > 0 && reply->bytesAvailable() > _maxBytes)
        refuse(receivedReplyTooLarge(_maxBytes));
}

void RequestBounds::onReplyProgress(QNetworkReply *reply, qint64 received)
{
    if (reply != _reply)
        return;
    if (received > _downloadReceived) {
        _movedBytes += received - _downloadReceived;
        _downloadReceived = received;
    }
    // A reader that takes the body as it comes leaves the buffer short: the count of all bytes
    // received shows it.
    if (_maxBytes > 0 && received > _maxBytes) {
        refuse(receivedReplyTooLarge(_maxBytes));
        return;
    }
    if (_bytesPerActivity > 0 && received >= _activityMark && received - _activityMark < _bytesPerActivity)
        return;
    _activityMark = received;
    emit activity();
}

void RequestBounds::refuse(const QString &text)
{
    if (_timeout) {
        emit refused(text);
        return;
    }
    // No job watches the reply: it ends here, and says why.
    if (!_reply || !_reply->property(refusalProperty).toString().isEmpty())
        return;
    _reply->setProperty(refusalProperty, text);
    qCWarning(lcReplySizeLimit).noquote()
        << text << _reply->url().toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery);
    if (_reply->isRunning())
        _reply->abort();
}

void RequestBounds::onUploadProgress(QNetworkReply *reply, qint64 sent, qint64 total)
{
    if (reply != _reply || !_transfer || _uploadBodySent)
        return;
    if (sent > _uploadSent) {
        _movedBytes += sent - _uploadSent;
        _uploadSent = sent;
    }
    if (total > 0 && sent >= total) {
        uploadBodySent();
        return;
    }
    if (sent > 0 && !_lowSpeed.isActive())
        startLowSpeedCheck();
}

void RequestBounds::onTransferHead(QNetworkReply *reply)
{
    if (reply != _reply || !_transfer)
        return;
    // An upload's answer, also one the server gives before the whole body (a refusal).
    if (_upload) {
        if (!_uploadBodySent)
            uploadBodySent();
        return;
    }
    // A redirect's body is no part of the transfer: it has what is left of the answers' time.
    if (_followRedirects
        && !reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl().isEmpty()) {
        _lowSpeed.stop();
        startAnswerDeadline();
        return;
    }
    if (!_lowSpeed.isActive())
        startLowSpeedCheck();
}

void RequestBounds::uploadBodySent()
{
    _uploadBodySent = true;
    _lowSpeed.stop();
    // The server may need long to take a large body in (the job's time-out is scaled for it),
    // but no longer, however its answer trickles.
    startAnswerDeadline();
}

void RequestBounds::startAnswerDeadline()
{
    // Untouched, the time follows the job's time-out, which an upload scales to its body.
    _deadlineFollowsTimeout = _answerTimeLeftMsec < 0;
    startDeadline(_deadlineFollowsTimeout ? timeoutMsec() : _answerTimeLeftMsec);
}

void RequestBounds::keepAnswerTimeLeft()
{
    if (!_transfer || !_deadline.isActive())
        return;
    _answerTimeLeftMsec = qMax(0, _deadline.remainingTime());
    _deadline.stop();
}

void RequestBounds::startLowSpeedCheck()
{
    _movedAtCheck = _movedBytes;
    _lowSpeed.start();
}

void RequestBounds::onLowSpeedCheck()
{
    if (!_reply || !_reply->isRunning()) {
        _lowSpeed.stop();
        return;
    }
    const qint64 moved = _movedBytes - _movedAtCheck;
    _movedAtCheck = _movedBytes;
    if (moved >= _lowSpeedBytes)
        return;
    _lowSpeed.stop();
    qCWarning(lcNetworkJob) << "The transfer moved" << moved << "bytes in" << _lowSpeed.interval()
                            << "ms, fewer than" << _lowSpeedBytes
                            << urlForLog(_reply->request().url(), _reply->request());
    emit timedOut();
}

void RequestBounds::onDeadline()
{
    if (!_timeout) {
        if (_reply && _reply->isRunning())
            refuse(replyTooSlow(_deadlineMsec));
        return;
    }
    if (!_reply || !_reply->isRunning()) {
        // Between two requests of the job (a retry the credentials send later): the next one
        // has no time left.
        _deadlinePassed = true;
        return;
    }
    qCWarning(lcNetworkJob) << "The reply did not complete within" << _deadline.interval() << "ms"
                            << urlForLog(_reply->request().url(), _reply->request());
    emit timedOut();
}

} // namespace HVC
