// The size and time bounds of replies read outside the network jobs, and their refusal texts.
#include "replysizelimit.h"

#include "requestbounds.h"

#include <QCoreApplication>
#include <QNetworkReply>

namespace HVC {

void limitReplySize(QNetworkReply *reply, qint64 maxBytes)
{
    if (reply && maxBytes > 0)
        RequestBounds::forReply(reply)->limitSize(maxBytes);
}

void limitReplyTime(QNetworkReply *reply, qint64 msec)
{
    if (reply && msec > 0)
        RequestBounds::forReply(reply)->limitTime(msec);
}

void keepReadBufferSizeOnStart(QNetworkReply *reply)
{
    if (!reply)
        return;
    const auto again = [reply] { reply->setReadBufferSize(reply->readBufferSize()); };
    // Queued after the library's own start of the request, which the reply's making queued.
    QMetaObject::invokeMethod(reply, again, Qt::QueuedConnection);
    QObject::connect(reply, &QNetworkReply::requestSent, reply, again, Qt::SingleShotConnection);
}

QString announcedReplyTooLarge(qint64 length, qint64 maxBytes)
{
    return QCoreApplication::translate(
        "HVC::ReplySizeLimit", "The server's reply of %1 bytes is larger than the %2 bytes it may have.")
        .arg(length)
        .arg(maxBytes);
}

QString receivedReplyTooLarge(qint64 maxBytes)
{
    return QCoreApplication::translate(
        "HVC::ReplySizeLimit", "The server's reply is larger than the %1 bytes it may have.")
        .arg(maxBytes);
}

QString replyTooSlow(qint64 msec)
{
    return QCoreApplication::translate(
        "HVC::ReplySizeLimit", "The server's reply did not complete within %1 seconds.")
        .arg(double(msec) / 1000.0);
}

QString replySizeRefusal(const QNetworkReply *reply)
{
    return reply ? reply->property(RequestBounds::refusalProperty).toString() : QString();
}

} // namespace HVC
