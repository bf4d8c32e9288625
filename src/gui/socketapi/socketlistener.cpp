// Connections of the file manager's socket and the replies of asynchronous requests.
#include "socketlistener.h"

#include "socketapiprotocol.h"

#include <QJsonDocument>
#include <QLocalSocket>
#include <QLoggingCategory>

namespace HVC {

// Writes replies and status pushes to one client's socket as single lines. Everything goes out
// through sendMessage, which checks the socket, then the text, then the backlog of unread bytes,
// and drops a client that has fallen too far behind. Directory pushes pass a two-bit hash filter
// first, while jobs answer through the listener they share, with their request id in front.
Q_DECLARE_LOGGING_CATEGORY(lcSocketApi)

SocketListener::SocketListener(QIODevice *socketDevice)
    : socket(socketDevice)
    , _watchedDirectoryBits(watchedDirectoryBits)
{
}

void SocketListener::sendMessage(const QString &message) const
{
    if (!socket) {
        qCWarning(lcSocketApi) << "Not sending message to dead socket:" << message;
        return;
    }
    // Dropped, or closing: the client hears nothing more.
    if (!socket->isOpen())
        return;
    // One line end at the end is taken off before the check and put back below, so "OK" and "OK\n"
    // both leave as the same three bytes.
    const QStringView body = message.endsWith(QLatin1Char('\n')) ? QStringView(message).chopped(1) : message;
    if (!SocketApiProtocol::isSingleLine(body)) {
        qCWarning(lcSocketApi) << "Not sending a message that holds a line break:" << message;
        return;
    }
    qCDebug(lcSocketApi) << "Sending SocketAPI message -->" << message << "to" << socket.data();
    QByteArray bytes = body.toUtf8();
    bytes.append('\n');
    const qint64 written = socket->write(bytes);
    if (written != bytes.size())
        qCWarning(lcSocketApi) << "Could not send all data on socket for " << message;
    if (socket->bytesToWrite() <= maxUnreadBytes)
        return;
    // Replies of one read handler are only queued: hand what the kernel takes without waiting
    // before judging the client.
    if (auto *local = qobject_cast<QLocalSocket *>(socket.data()))
        local->flush();
    // Counted again after the flush, so only what the kernel would not take is held against the
    // client. A backlog of exactly maxUnreadBytes is still allowed.
    if (const qint64 unread = socket->bytesToWrite(); unread > maxUnreadBytes)
        drop(unread);
}

void SocketListener::drop(qint64 unread) const
{
    qCWarning(lcSocketApi) << "Dropping a client that does not read its replies:" << socket.data() << unread
                           << "bytes unread";
    // abort() discards the queued bytes at once, where close() on a local socket would first try
    // to deliver them to a client that is not reading.
    if (auto *local = qobject_cast<QLocalSocket *>(socket.data()))
        local->abort();
    else
        socket->close();
    // Its destruction takes it out of the socket API's map, whether or not closing reported it.
    socket->deleteLater();
}

void SocketListener::sendError(const QString &message) const
{
    sendMessage(QStringLiteral("ERROR:") + message);
}

void SocketListener::registerWatchedDirectory(uint directoryHash)
{
    // The low ten bits of each half of the hash pick a bit: 0x00050403 sets bits 3 and 5.
    _watchedDirectoryBits.setBit(directoryHash % watchedDirectoryBits);
    _watchedDirectoryBits.setBit((directoryHash >> 16) % watchedDirectoryBits);
}

bool SocketListener::isWatched(uint directoryHash) const
{
    // Both bits must be set. With 0x00050403 registered, 0x00050003 passes too, as it maps to the
    // same bits 3 and 5.
    return _watchedDirectoryBits.testBit(directoryHash % watchedDirectoryBits)
        && _watchedDirectoryBits.testBit((directoryHash >> 16) % watchedDirectoryBits);
}

void SocketListener::sendMessageIfDirectoryWatched(const QString &message, uint directoryHash) const
{
    if (isWatched(directoryHash))
        sendMessage(message);
}

SocketApiJob::SocketApiJob(
    const QString &jobId, const QSharedPointer<SocketListener> &listener, const QJsonObject &arguments)
    : _jobId(jobId)
    , _listener(listener)
    , _arguments(arguments)
{
}

void SocketApiJob::resolve(const QString &response)
{
    _listener->sendMessage(QStringLiteral("RESOLVE|") + _jobId + QLatin1Char('|') + response);
}

void SocketApiJob::resolve(const QJsonObject &response)
{
    // Compact JSON holds no line breaks; the indented form would be refused by sendMessage.
    resolve(QString::fromUtf8(QJsonDocument(response).toJson(QJsonDocument::Compact)));
}

void SocketApiJob::reject(const QString &response)
{
    _listener->sendMessage(QStringLiteral("REJECT|") + _jobId + QLatin1Char('|') + response);
}

} // namespace HVC
