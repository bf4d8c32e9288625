// A hostile HTTP peer whose answer's head never ends, sent as fast as the client reads.
#include "floodpeer.h"

#include <QHostAddress>
#include <QSemaphore>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

namespace TestSupport {

namespace {
    // The peer keeps about this much handed to its socket and not yet taken by the client.
    constexpr qint64 backlogBytes = 256 * 1024;
    constexpr qsizetype refillBytes = 64 * 1024;
}

FloodPeer::FloodPeer(const QByteArray &head, const QByteArray &unit, qint64 units, const QByteArray &tail,
    const QHostAddress &address, quint16 port, const QSslConfiguration &tls)
    : _head(head)
    , _unit(unit)
    , _units(units)
    , _tail(tail)
    , _address(address)
    , _tls(!tls.isNull())
{
    QSemaphore listening;
    QTcpServer *server = nullptr;
    if (_tls) {
        auto *sslServer = new QSslServer;
        sslServer->setSslConfiguration(tls);
        server = sslServer;
    } else {
        server = new QTcpServer;
    }
    server->moveToThread(&_thread);
    QObject::connect(&_thread, &QThread::started, server, [this, server, port, &listening] {
        if (server->listen(_address, port))
            _port = server->serverPort();
        serve(server);
        listening.release();
    });
    QObject::connect(&_thread, &QThread::finished, server, &QObject::deleteLater);
    _thread.start();
    listening.acquire();
}

FloodPeer::~FloodPeer()
{
    _thread.quit();
    _thread.wait();
}

QUrl FloodPeer::url(const QString &path) const
{
    return QUrl(QStringLiteral("%1://%2:%3%4")
                    .arg(_tls ? QStringLiteral("https") : QStringLiteral("http"), _address.toString())
                    .arg(int(_port))
                    .arg(path));
}

QList<QByteArray> FloodPeer::requestLines() const
{
    QMutexLocker lock(&_requestsMutex);
    return _requestLines;
}

void FloodPeer::serve(QTcpServer *server)
{
    // A TLS connection is pending once its handshake is done, a plain one at once.
    QObject::connect(server, &QTcpServer::pendingConnectionAvailable, server, [this, server] {
        while (QTcpSocket *socket = server->nextPendingConnection()) {
            ++_connections;
            ++_open;
            struct Answer
            {
                qint64 unitsLeft;
                QByteArray request;
                bool started = false;
            };
            auto answer = std::make_shared<Answer>(Answer{_units, {}, false});
            // Over TLS what waits is plain text not yet encrypted and encrypted bytes not yet sent.
            auto *ssl = qobject_cast<QSslSocket *>(socket);
            const auto waiting = [socket, ssl] {
                return socket->bytesToWrite() + (ssl ? ssl->encryptedBytesToWrite() : 0);
            };
            // Every write the socket reports calls it, also one before the answer began: over
            // TLS 1.3 the session tickets follow the handshake, and units sent then would come
            // ahead of the head, where the client reads a status line.
            auto refill = [this, socket, answer, waiting] {
                while (answer->started && socket->state() == QAbstractSocket::ConnectedState
                    && answer->unitsLeft != 0 && waiting() < backlogBytes) {
                    QByteArray more;
                    while (more.size() < refillBytes && answer->unitsLeft != 0) {
                        more += _unit;
                        if (answer->unitsLeft > 0 && --answer->unitsLeft == 0)
                            more += _tail;
                    }
                    socket->write(more);
                }
            };
            QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [this, refill](qint64 written) {
                _sent += written;
                refill();
            });
            if (ssl)
                QObject::connect(ssl, &QSslSocket::encryptedBytesWritten, ssl, refill);
            // The answer starts once the request's head has come; what follows is not read.
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, answer, refill] {
                const QByteArray got = socket->readAll();
                if (answer->started)
                    return;
                answer->request += got;
                if (!answer->request.contains("\r\n\r\n"))
                    return;
                answer->started = true;
                {
                    QMutexLocker lock(&_requestsMutex);
                    _requestLines.append(answer->request.left(answer->request.indexOf("\r\n")));
                }
                socket->write(_head);
                refill();
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
                --_open;
                socket->deleteLater();
            });
        }
    });
}

} // namespace TestSupport
