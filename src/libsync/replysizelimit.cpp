// The size and time bounds of replies read outside the network jobs.
#include "replysizelimit.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QTimer>

#include <limits>

namespace HVC {

Q_LOGGING_CATEGORY(lcReplySizeLimit, "brevora.sync.networkjob.sizelimit", QtInfoMsg)

namespace {
    const char refusalProperty[] = "tolvaryReplySizeRefusal";

    void refuse(QNetworkReply *reply, const QString &text)
    {
        if (!reply->property(refusalProperty).toString().isEmpty())
            return;
        reply->setProperty(refusalProperty, text);
        qCWarning(lcReplySizeLimit).noquote()
            << text << reply->url().toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery);
        if (reply->isRunning())
            reply->abort();
    }
} // namespace

void limitReplySize(QNetworkReply *reply, qint64 maxBytes)
{
    if (!reply || maxBytes <= 0)
        return;
    // The network thread reads ahead only as far as the reply's buffer, otherwise as fast as
    // the server sends, whatever the checks here see.
    reply->setReadBufferSize(readBufferSizeFor(maxBytes));
    keepReadBufferSizeOnStart(reply);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, maxBytes] {
        bool ok = false;
        const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
        if (ok && length > maxBytes)
            refuse(reply, announcedReplyTooLarge(length, maxBytes));
    });
    // Every arrival: the progress signal comes at most every few hundred milliseconds, and
    // never again once the buffer is full and the network thread waits.
    QObject::connect(reply, &QIODevice::readyRead, reply, [reply, maxBytes] {
        if (reply->bytesAvailable() > maxBytes)
            refuse(reply, receivedReplyTooLarge(maxBytes));
    });
    // A reader that takes the body as it comes leaves the buffer short: the count of all bytes
    // received shows it.
    QObject::connect(
        reply, &QNetworkReply::downloadProgress, reply, [reply, maxBytes](qint64 received, qint64) {
            if (received > maxBytes)
                refuse(reply, receivedReplyTooLarge(maxBytes));
        });
}

void limitReplyTime(QNetworkReply *reply, qint64 msec)
{
    if (!reply || msec <= 0)
        return;
    auto *deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, reply, [reply, msec] {
        if (reply->isRunning())
            refuse(reply, replyTooSlow(msec));
    });
    QObject::connect(reply, &QNetworkReply::finished, deadline, &QTimer::stop);
    reply->setProperty("deadline", QVariant::fromValue(deadline));
    deadline->start(int(qMin(msec, qint64(std::numeric_limits<int>::max()))));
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
    return reply ? reply->property(refusalProperty).toString() : QString();
}

} // namespace HVC
