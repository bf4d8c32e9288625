// A hostile HTTP peer that answers every request with a head that never ends, written as fast as
// the client takes it: an endless header line, status line, or stream of interim answers.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMutex>
#include <QSslConfiguration>
#include <QThread>
#include <QUrl>

#include <atomic>

class QTcpServer;

namespace TestSupport {

// Listens on 127.0.0.1 (or `address`, on `port` when given) on a thread of its own, so that it
// writes while the test's thread waits. Each connection, once its request's head has come, gets
// `head` once, then `unit` again and again until the client goes away; with `units` above 0,
// that many units and `tail`, then nothing more (an honest reply sent at full speed, in whatever
// pieces the units make). With a TLS configuration (a server certificate and its key) it speaks
// HTTPS, and its URLs say so.
class FloodPeer
{
public:
    FloodPeer(const QByteArray &head, const QByteArray &unit, qint64 units = -1, const QByteArray &tail = {},
        const QHostAddress &address = QHostAddress(QHostAddress::LocalHost), quint16 port = 0,
        const QSslConfiguration &tls = {});
    ~FloodPeer();
    FloodPeer(const FloodPeer &) = delete;
    FloodPeer &operator=(const FloodPeer &) = delete;

    [[nodiscard]] bool isListening() const { return _port > 0; }
    [[nodiscard]] quint16 port() const { return quint16(int(_port)); }
    [[nodiscard]] QUrl url(const QString &path) const;
    // Bytes handed to the connections so far: the client took them, or the kernel holds them.
    [[nodiscard]] qint64 bytesSent() const { return _sent; }
    [[nodiscard]] int connections() const { return _connections; }
    [[nodiscard]] int openConnections() const { return _open; }
    // The request line of each request answered, in the order their heads came.
    [[nodiscard]] QList<QByteArray> requestLines() const;

private:
    void serve(QTcpServer *server);

    QByteArray _head;
    QByteArray _unit;
    qint64 _units = -1;
    QByteArray _tail;
    QHostAddress _address;
    bool _tls = false;
    QThread _thread;
    std::atomic<int> _port{0};
    std::atomic<qint64> _sent{0};
    std::atomic<int> _connections{0};
    std::atomic<int> _open{0};
    mutable QMutex _requestsMutex;
    QList<QByteArray> _requestLines;
};

} // namespace TestSupport
