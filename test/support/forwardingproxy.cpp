// The forwarding proxy.
#include "forwardingproxy.h"

#include <QRegularExpression>
#include <QTcpSocket>

namespace TestSupport {

// Joins each client to the one target server and notes the request targets on the way. Every
// accepted client gets its own upstream socket, made its child, and two buffers shared by the
// lambdas: bytes waiting for the upstream connection, and bytes still to be searched for request
// lines. Replies go back without being looked at. When one side disconnects the other is told to,
// and deleting the client also deletes its upstream.
ForwardingProxy::ForwardingProxy(const QHostAddress &targetAddress, quint16 targetPort)
    : _targetAddress(targetAddress)
    , _targetPort(targetPort)
{
    connect(this, &QTcpServer::newConnection, this, &ForwardingProxy::onNewConnection);
}

QNetworkProxy ForwardingProxy::proxy() const
{
    return {QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), serverPort()};
}

void ForwardingProxy::onNewConnection()
{
    // Matches absolute targets only, at the start of the buffer or after a line end. A request for
    // a bare path is forwarded but not counted.
    static const QRegularExpression requestLine(
        QStringLiteral("(?:^|\\r\\n)[A-Z]+ (https?://\\S+) HTTP/1\\.[01]\\r\\n"));
    while (auto *client = nextPendingConnection()) {
        auto *upstream = new QTcpSocket(client);
        auto pending = std::make_shared<QByteArray>();
        auto scanned = std::make_shared<QByteArray>();
        connect(client, &QTcpSocket::readyRead, client, [this, client, upstream, pending, scanned] {
            const auto bytes = client->readAll();
            // Request lines may be cut between two reads: scan what came since the last match.
            *scanned += bytes;
            auto it = requestLine.globalMatch(QString::fromLatin1(*scanned));
            qsizetype consumed = 0;
            while (it.hasNext()) {
                const auto match = it.next();
                _requests.append(QUrl(match.captured(1)));
                consumed = match.capturedEnd();
            }
            // Drops everything up to the last match, so no request counts twice, and keeps at most
            // 4096 bytes for a line still incomplete. With 10000 bytes and no match 5904 go; with
            // a match ending at 8000, 8000 go; with 100 and no match, none.
            scanned->remove(0, qMax(consumed, scanned->size() - 4096));
            if (upstream->state() == QAbstractSocket::ConnectedState)
                upstream->write(bytes);
            else
                *pending += bytes;
        });
        connect(upstream, &QTcpSocket::connected, client, [upstream, pending] {
            upstream->write(*pending);
            pending->clear();
        });
        connect(upstream, &QTcpSocket::readyRead, client,
            [client, upstream] { client->write(upstream->readAll()); });
        connect(upstream, &QTcpSocket::disconnected, client, [client] { client->disconnectFromHost(); });
        connect(client, &QTcpSocket::disconnected, client, [client, upstream] {
            upstream->disconnectFromHost();
            client->deleteLater();
        });
        upstream->connectToHost(_targetAddress, _targetPort);
    }
}

} // namespace TestSupport
