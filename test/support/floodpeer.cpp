// A hostile HTTP peer whose answer's head never ends, sent as fast as the client reads.
#include "floodpeer.h"

#include <QHostAddress>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>

namespace TestSupport {

namespace {
    // The peer keeps about this much handed to its socket and not yet taken by the client.
    constexpr qint64 backlogBytes = 256 * 1024;
    constexpr qsizetype refillBytes = 64 * 1024;
}

FloodPeer::FloodPeer(const QByteArray &head, const QByteArray &unit)
    : _head(head)
    , _unit(unit)
{
    QSemaphore listening;
    auto *server = new QTcpServer;
    server->moveToThread(&_thread);
    QObject::connect(&_thread, &QThread::started, server, [this, server, &listening] {
        if (server->listen(QHostAddress::LocalHost))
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
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(int(_port)).arg(path));
}

void FloodPeer::serve(QTcpServer *server)
{
    QObject::connect(server, &QTcpServer::newConnection, server, [this, server] {
        while (QTcpSocket *socket = server->nextPendingConnection()) {
            ++_connections;
            ++_open;
            auto refill = [this, socket] {
                QByteArray more;
                while (socket->state() == QAbstractSocket::ConnectedState
                    && socket->bytesToWrite() < backlogBytes) {
                    while (more.size() < refillBytes)
                        more += _unit;
                    socket->write(more);
                }
            };
            QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [this, refill](qint64 written) {
                _sent += written;
                refill();
            });
            // The answer starts once the request's head has come; what follows is not read.
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, refill] {
                const QByteArray got = socket->readAll();
                if (socket->property("answered").toBool())
                    return;
                const QByteArray request = socket->property("request").toByteArray() + got;
                socket->setProperty("request", request);
                if (!request.contains("\r\n\r\n"))
                    return;
                socket->setProperty("answered", true);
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
