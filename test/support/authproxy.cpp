// The loopback proxy that demands credentials.
#include "authproxy.h"

#include <QTcpSocket>

#include <memory>

namespace TestSupport {

// The whole header value is built once and compared byte for byte: user "a" with password "b" must
// send "Basic YTpi".
AuthProxy::AuthProxy(const QString &user, const QString &password)
    : _expected("Basic " + QByteArray(user.toUtf8() + ':' + password.toUtf8()).toBase64())
{
    connect(this, &QTcpServer::newConnection, this, &AuthProxy::onNewConnection);
}

QNetworkProxy AuthProxy::proxy() const
{
    return QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), serverPort());
}

QString AuthProxy::key() const
{
    return QStringLiteral("127.0.0.1:%1").arg(serverPort());
}

void AuthProxy::onNewConnection()
{
    while (auto *socket = nextPendingConnection()) {
        // One buffer per connection, kept alive by the handler's lambda: a request may arrive in
        // pieces, and several may arrive in one read.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            // Requests without a body: each ends with an empty line.
            for (auto end = buffer->indexOf("\r\n\r\n"); end >= 0; end = buffer->indexOf("\r\n\r\n")) {
                const auto head = buffer->left(end);
                buffer->remove(0, end + 4);
                ++_requests;
                QByteArray authorization;
                // Splitting at the line feed leaves a carriage return on each line; trimmed()
                // drops it along with the space after the colon.
                for (const auto &line : head.split('\n')) {
                    if (line.toLower().startsWith("proxy-authorization:"))
                        authorization = line.mid(line.indexOf(':') + 1).trimmed();
                }
                // Both answers state their length, so the client can send the next request on the
                // same connection. A client that is challenged once and then succeeds adds two to
                // _requests and one to _authorized.
                if (authorization == _expected) {
                    ++_authorized;
                    socket->write(
                        "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nok");
                } else {
                    socket->write(
                        "HTTP/1.1 407 Proxy Authentication Required\r\n"
                        "Proxy-Authenticate: Basic realm=\"test proxy\"\r\nContent-Length: 0\r\n\r\n");
                }
            }
        });
    }
}

} // namespace TestSupport
